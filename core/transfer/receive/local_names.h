// Local names of received top-level items, and the node-wide claim on them.
//
// Every top-level item of an accepted offer is saved directly in the download folder as
// "{sender}__{date}__{cleaned name}", with "__2", "__3", ... put in when that name is taken:
// by anything on disk, or by a running receive that chose it and has not written it yet.
// The running receives' choices live in the node's reserved-paths set, one entry per item
// (the download folder joined with the local name), so two receives choosing at once can
// never pick the same path. Entries compare as lexically normal paths.
#ifndef VQ_CORE_TRANSFER_RECEIVE_LOCAL_NAMES_H_
#define VQ_CORE_TRANSFER_RECEIVE_LOCAL_NAMES_H_

#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "core/node/guarded.h"
#include "core/transfer/offered_path.h"
#include "core/wire/offer.h"

namespace vq::transfer {

using ReservedPaths = node::Guarded<std::set<std::filesystem::path>>;

// A claim on destination paths in the reserved set, given up when the value dies. Every way
// out of a receive thereby releases exactly what it reserved. Move-only.
class Reservation {
 public:
  Reservation() = default;
  Reservation(std::shared_ptr<ReservedPaths> set, std::vector<std::filesystem::path> paths)
      : set_(std::move(set)), paths_(std::move(paths)) {}
  ~Reservation() { release(); }
  Reservation(Reservation&& other) noexcept = default;
  Reservation& operator=(Reservation&& other) noexcept {
    release();
    set_ = std::move(other.set_);
    paths_ = std::move(other.paths_);
    return *this;
  }

 private:
  void release();

  std::shared_ptr<ReservedPaths> set_;  // null once released or moved from
  std::vector<std::filesystem::path> paths_;
};

// Chooses the local name of each top-level item of a fresh download, in offer order, and
// reserves it: received_item_name(file_prefix, date, name), or the first name_with_suffix of
// it ("__{n}" from 2) that is neither reserved nor on disk. Holds the set's lock throughout,
// disk checks included. Two items whose cleaned names are equal get different names, since
// the first is reserved before the second is named. Blocks briefly on the file system.
TopNames choose_local_names(const std::shared_ptr<ReservedPaths>& reserved,
                            const std::filesystem::path& download_dir, std::string_view file_prefix,
                            std::string_view date, const std::vector<wire::OfferTop>& tops,
                            Reservation& reservation);

// Reserves the names a resumed download stored earlier. Returns false, reserving nothing,
// when another running receive holds one of them: the two would write into one item.
bool reserve_stored_names(const std::shared_ptr<ReservedPaths>& reserved,
                          const std::filesystem::path& download_dir, const TopNames& names,
                          Reservation& reservation);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_LOCAL_NAMES_H_
