// DownloadFolder: what every download into the download folder shares, peer receives and
// browser uploads alike: the local names chosen and not yet written, and the bytes still owed.
//
// Names. Every top-level item of an accepted offer is saved directly in the download folder as
// "{sender}__{date}__{cleaned name}", and a browser upload as "{sender}__{date}__{name}", with
// "__2", "__3", ... put in when that name is taken: by anything on disk, or by a running
// download that chose it and has not written it yet. The running downloads' choices are kept
// here, one entry per item (the download folder joined with the local name), so two downloads
// choosing at once can never pick the same path. Entries compare as lexically normal paths.
//
// Space. A download is admitted only when the free space of the folder's file system covers
// what it still needs, what every running download (of either kind) is still owed, and
// kFreeSpaceMargin. An admitted download holds a SpaceClaim on what it still needs and counts
// its bytes off as it writes them, so the claims together are what the free space must still
// hold. Each download checked only against its own kind could pass with another and together
// they would fill the disk.
//
// A new device's receive holds a yielding claim, which must not keep a saved device's receive
// or a browser upload (a firm claim) out: any host can offer a file as large as the free
// space and then send nothing of it. A firm claim is checked against the firm claims alone,
// and when the yielding claims leave it no room, as many of them as that takes are displaced,
// those owing the most first: each counts for firm claims no more, and its holder is told and
// ends its receive as a dropped connection would, so that its sender resumes later. A yielding
// claim keeps counting against later yielding claims until its holder lets it go. What a
// displaced receive writes before it ends (what it had read already) is covered by the margin.
//
// Made once per engine and shared, by std::shared_ptr, by the receives and the uploads; a
// Reservation or SpaceClaim keeps the folder it came from. Threads: any. The names and the
// claims each sit behind their own plain mutex, never held together; each is held over the
// brief file-system step that must not race its kind (a name choice, a free-space read).
#ifndef VQ_CORE_TRANSFER_RECEIVE_DOWNLOAD_FOLDER_H_
#define VQ_CORE_TRANSFER_RECEIVE_DOWNLOAD_FOLDER_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/node/guarded.h"
#include "core/platform/files.h"
#include "core/transfer/offered_path.h"
#include "core/wire/offer.h"

namespace vq::transfer {

// Room kept free on the download folder's file system beyond what the downloads still need.
inline constexpr std::uint64_t kFreeSpaceMargin = 64ULL * 1024 * 1024;

class DownloadFolder;

// A claim on local names, given up when the value dies. Every way out of a download thereby
// releases exactly what it reserved. Move-only.
class Reservation {
 public:
  Reservation() = default;
  ~Reservation() { release(); }
  Reservation(Reservation&& other) noexcept = default;
  Reservation& operator=(Reservation&& other) noexcept;

 private:
  friend class DownloadFolder;
  Reservation(std::shared_ptr<DownloadFolder> folder, std::vector<std::filesystem::path> paths)
      : folder_(std::move(folder)), paths_(std::move(paths)) {}
  void release();

  std::shared_ptr<DownloadFolder> folder_;  // null once released or moved from
  std::vector<std::filesystem::path> paths_;
};

// How a download's claim on the free space stands against others (see Space above).
enum class ClaimStanding : std::uint8_t {
  kFirm,      // a saved device's receive, a browser upload: never displaced
  kYielding,  // a new device's receive: makes room for a firm claim
};

// The bytes an admitted download still owes the folder, counted against every later
// admission until the value dies. Move-only.
class SpaceClaim {
 public:
  SpaceClaim() = default;
  ~SpaceClaim() { release(); }
  SpaceClaim(SpaceClaim&& other) noexcept = default;
  SpaceClaim& operator=(SpaceClaim&& other) noexcept;

  // `n` more bytes were written: the free space holds them now, so the claim owes that much
  // less, never below nothing.
  void written(std::uint64_t n);

 private:
  friend class DownloadFolder;
  SpaceClaim(std::shared_ptr<DownloadFolder> folder, std::uint64_t id)
      : folder_(std::move(folder)), id_(id) {}
  void release();

  std::shared_ptr<DownloadFolder> folder_;  // null once released or moved from
  std::uint64_t id_ = 0;
};

// The bytes available to this user on the file system holding a folder.
using FreeSpace = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

class DownloadFolder : public std::enable_shared_from_this<DownloadFolder> {
 public:
  // `free_space` tells the free bytes below a folder; tests give a volume of their own.
  // REQUIRES: made with std::make_shared.
  explicit DownloadFolder(FreeSpace free_space = platform::free_space);
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;

  // ---- Names.

  // Chooses the local name of each top-level item of a fresh download into `download_dir`,
  // in offer order, and reserves it into `reservation`: received_item_name(file_prefix, date,
  // name), or the first name_with_suffix of it ("__{n}" from 2) that is neither reserved nor
  // on disk. Holds the names' lock throughout, disk checks included. Two items whose cleaned
  // names are equal get different names, since the first is reserved before the second is
  // named. Blocks briefly on the file system.
  TopNames choose_local_names(const std::filesystem::path& download_dir,
                              std::string_view file_prefix, std::string_view date,
                              const std::vector<wire::OfferTop>& tops, Reservation& reservation);

  // Reserves the names a resumed download stored earlier. Returns false, reserving nothing,
  // when another running download holds one of them: the two would write into one item.
  bool reserve_stored_names(const std::filesystem::path& download_dir, const TopNames& names,
                            Reservation& reservation);

  // Moves the finished file `file` into `download_dir` under the first free name made from
  // `base` (as choose_local_names names a file), holding the names' lock so that no download
  // picks the same name meanwhile; returns where it went. Nothing there is ever replaced: a
  // file that appeared since the look only makes it take the next name (placement.h). Fails
  // with the error of the move; `file` is then where it was. Blocks on the file system.
  Result<std::filesystem::path> save_under_free_name(const std::filesystem::path& file,
                                                     const std::filesystem::path& download_dir,
                                                     std::string_view base);

  // The entries reserved now, a copy.
  std::set<std::filesystem::path> reserved_names();

  // ---- Space.

  // Whether a download of `bytes` more, holding a claim of `standing`, fits into
  // `download_dir` now: the free space there is at least `bytes`, plus what the running
  // downloads it counts against are still owed (a firm claim: the firm ones; a yielding one:
  // all), plus kFreeSpaceMargin, the sum held at the largest u64. True when the free space
  // cannot be read: the check is then skipped. Blocks briefly on the file system.
  bool has_room(const std::filesystem::path& download_dir, std::uint64_t bytes,
                ClaimStanding standing = ClaimStanding::kFirm);

  // has_room and, when there is room, a claim on `bytes` made under the same look at the
  // claims, so that two downloads admitted at once both count against each other. A firm
  // claim first displaces the yielding claims that leave it no room (see Space above); their
  // `displaced` callbacks have been called when this returns. A yielding claim is displaced
  // in its turn through `displaced`, which is called once, on the displacing thread, with no
  // lock held. None, and nothing claimed or displaced, when there is no room. Blocks briefly
  // on the file system. REQUIRES: `displaced` when `standing` is kYielding.
  std::optional<SpaceClaim> claim_room(const std::filesystem::path& download_dir,
                                       std::uint64_t bytes,
                                       ClaimStanding standing = ClaimStanding::kFirm,
                                       std::function<void()> displaced = nullptr);

  // What the running downloads are still owed, summed, held at the largest u64.
  std::uint64_t owed();

 private:
  friend class Reservation;
  friend class SpaceClaim;

  struct Claim {
    std::uint64_t owed = 0;  // the bytes still owed
    ClaimStanding standing = ClaimStanding::kFirm;
    bool displaced = false;              // counts for yielding claims only, until let go
    std::function<void()> on_displaced;  // a yielding claim's
  };
  // Claims by id, in the order they were made.
  struct Claims {
    std::map<std::uint64_t, Claim> held;
    std::uint64_t next_id = 1;
  };
  // What the claims that a claim of `standing` counts against are still owed.
  static std::uint64_t total(const Claims& claims, ClaimStanding standing);
  // Whether `available` (unknown: yes) holds `bytes`, `owed` and the margin.
  static bool fits(const Result<std::uint64_t>& available, std::uint64_t bytes, std::uint64_t owed);

  const FreeSpace free_space_;
  // The entries of every running download's local names. Protected by its own mutex, held
  // over the disk checks of a choice; never together with `claims_`.
  node::Guarded<std::set<std::filesystem::path>> reserved_;
  // Protected by its own mutex, held over the free-space read of an admission; never together
  // with `reserved_`.
  node::Guarded<Claims> claims_;
};

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_DOWNLOAD_FOLDER_H_
