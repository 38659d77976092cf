/*
 * Picks a local name for each top-level item of an incoming offer and records it in the node-wide
 * set of reserved paths, or claims names a resumed receive stored earlier. Both functions hold the
 * set's lock while they check and insert. Both hand back a Reservation that owns exactly the
 * entries they added, and its release erases them under the same lock. Every entry goes through
 * entry_of, so differently spelled paths to one item meet as a single key.
 */
#include "core/transfer/receive/local_names.h"

#include "core/storage/filenames.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

fs::path entry_of(const fs::path& download_dir, std::string_view local) {
  // Normalizing makes spellings such as "dir/./x" and "dir/x" one entry, so a lookup matches
  // whatever form download_dir was given in.
  return (download_dir / local).lexically_normal();
}

}  // namespace

void Reservation::release() {
  if (!set_) return;
  {
    auto set = set_->lock();
    for (const fs::path& path : paths_) set->erase(path);
  }
  // A null set_ makes any later release, such as the destructor's after a move-assign, a no-op.
  set_.reset();
  paths_.clear();
}

TopNames choose_local_names(const std::shared_ptr<ReservedPaths>& reserved,
                            const fs::path& download_dir, std::string_view file_prefix,
                            std::string_view date, const std::vector<wire::OfferTop>& tops,
                            Reservation& reservation) {
  TopNames names;
  std::vector<fs::path> claimed;
  {
    auto set = reserved->lock();
    auto is_reserved = [&set](const fs::path& path) {
      return set->contains(path.lexically_normal());
    };
    for (const wire::OfferTop& top : tops) {
      std::string base = storage::received_item_name(file_prefix, date, top.name);
      std::string local = storage::first_free_name(download_dir, base, top.dir, is_reserved);
      fs::path entry = entry_of(download_dir, local);
      // The entry is inserted before the next top is named, so two tops that clean to the same
      // base get different names.
      set->insert(entry);
      claimed.push_back(entry);
      names[top.name] = std::move(local);
    }
  }
  // This is done after the lock scope closes, since assigning releases whatever `reservation` held
  // before, and that release locks the same set.
  reservation = Reservation(reserved, std::move(claimed));
  return names;
}

bool reserve_stored_names(const std::shared_ptr<ReservedPaths>& reserved,
                          const fs::path& download_dir, const TopNames& names,
                          Reservation& reservation) {
  std::vector<fs::path> claimed;
  // The entries are computed before locking, so the lock covers only the set work.
  for (const auto& [offered, local] : names) claimed.push_back(entry_of(download_dir, local));
  {
    auto set = reserved->lock();
    for (const fs::path& entry : claimed) {
      // It returns before any insert, so a conflict leaves both the set and `reservation`
      // unchanged.
      if (set->contains(entry)) return false;
    }
    set->insert(claimed.begin(), claimed.end());
  }
  reservation = Reservation(reserved, std::move(claimed));
  return true;
}

}  // namespace vq::transfer
