#include "core/transfer/receive/download_folder.h"

#include <limits>
#include <utility>

#include "core/storage/filenames.h"
#include "core/transfer/receive/placement.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

fs::path entry_of(const fs::path& download_dir, std::string_view local) {
  return (download_dir / local).lexically_normal();
}

}  // namespace

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  release();
  folder_ = std::move(other.folder_);
  paths_ = std::move(other.paths_);
  return *this;
}

void Reservation::release() {
  if (!folder_) return;
  {
    auto reserved = folder_->reserved_.lock();
    for (const fs::path& path : paths_) reserved->erase(path);
  }
  folder_.reset();
  paths_.clear();
}

SpaceClaim& SpaceClaim::operator=(SpaceClaim&& other) noexcept {
  release();
  folder_ = std::move(other.folder_);
  id_ = other.id_;
  return *this;
}

void SpaceClaim::written(std::uint64_t n) {
  if (!folder_) return;
  auto claims = folder_->claims_.lock();
  auto found = claims->owed.find(id_);
  if (found != claims->owed.end()) found->second -= std::min(n, found->second);
}

void SpaceClaim::release() {
  if (!folder_) return;
  folder_->claims_.lock()->owed.erase(id_);
  folder_.reset();
}

DownloadFolder::DownloadFolder(FreeSpace free_space) : free_space_(std::move(free_space)) {}

TopNames DownloadFolder::choose_local_names(const fs::path& download_dir,
                                            std::string_view file_prefix, std::string_view date,
                                            const std::vector<wire::OfferTop>& tops,
                                            Reservation& reservation) {
  TopNames names;
  std::vector<fs::path> claimed;
  {
    auto reserved = reserved_.lock();
    auto is_reserved = [&reserved](const fs::path& path) {
      return reserved->contains(path.lexically_normal());
    };
    for (const wire::OfferTop& top : tops) {
      std::string base = storage::received_item_name(file_prefix, date, top.name);
      std::string local = storage::first_free_name(download_dir, base, top.dir, is_reserved);
      fs::path entry = entry_of(download_dir, local);
      reserved->insert(entry);
      claimed.push_back(entry);
      names[top.name] = std::move(local);
    }
  }
  reservation = Reservation(shared_from_this(), std::move(claimed));
  return names;
}

bool DownloadFolder::reserve_stored_names(const fs::path& download_dir, const TopNames& names,
                                          Reservation& reservation) {
  std::vector<fs::path> claimed;
  for (const auto& [offered, local] : names) claimed.push_back(entry_of(download_dir, local));
  {
    auto reserved = reserved_.lock();
    for (const fs::path& entry : claimed) {
      if (reserved->contains(entry)) return false;
    }
    reserved->insert(claimed.begin(), claimed.end());
  }
  reservation = Reservation(shared_from_this(), std::move(claimed));
  return true;
}

Result<fs::path> DownloadFolder::save_under_free_name(const fs::path& file,
                                                      const fs::path& download_dir,
                                                      std::string_view base) {
  auto reserved = reserved_.lock();
  auto is_reserved = [&reserved](const fs::path& path) {
    return reserved->contains(path.lexically_normal());
  };
  const std::string name = storage::first_free_name(download_dir, base, false, is_reserved);
  OpenFolders folders;
  VQ_ASSIGN_OR_RETURN(fs::path placed, place_file_below(file, download_dir, name, folders));
  return download_dir / placed;
}

std::set<fs::path> DownloadFolder::reserved_names() { return *reserved_.lock(); }

bool DownloadFolder::has_room(const fs::path& download_dir, std::uint64_t bytes) {
  // The claims before the free space: bytes written and counted off between the two looks
  // then count twice, never not at all.
  const std::uint64_t owing = owed();
  return fits(free_space_(download_dir), bytes, owing);
}

std::optional<SpaceClaim> DownloadFolder::claim_room(const fs::path& download_dir,
                                                     std::uint64_t bytes) {
  std::uint64_t id = 0;
  {
    // The free space is read with the claims held, for the reason has_room gives.
    auto claims = claims_.lock();
    if (!fits(free_space_(download_dir), bytes, total(*claims))) return std::nullopt;
    id = claims->next_id++;
    claims->owed.emplace(id, bytes);
  }
  return SpaceClaim(shared_from_this(), id);
}

std::uint64_t DownloadFolder::owed() { return total(*claims_.lock()); }

std::uint64_t DownloadFolder::total(const Claims& claims) {
  std::uint64_t sum = 0;
  for (const auto& [id, left] : claims.owed) sum = saturating_add(sum, left);
  return sum;
}

bool DownloadFolder::fits(const Result<std::uint64_t>& available, std::uint64_t bytes,
                          std::uint64_t owed) {
  return !available.ok() ||
         *available >= saturating_add(saturating_add(bytes, owed), kFreeSpaceMargin);
}

}  // namespace vq::transfer
