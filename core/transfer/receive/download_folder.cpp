/*
 * Hands out local names and disk space for downloads into shared folders. While a Reservation
 * lives, its names are held in `reserved_` as normalized entry paths. So two downloads never
 * choose the same name, even before anything exists on disk. Space is tracked in `claims_` as the
 * bytes each SpaceClaim still owes. A firm claim may mark yielding claims displaced, and it calls
 * their callbacks only after the lock is dropped. Both handles give their entries back when they
 * are released or moved over.
 */
#include "core/transfer/receive/download_folder.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include "core/storage/filenames.h"
#include "core/transfer/receive/placement.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The check against kMax - b comes before adding, so nothing wraps: a = kMax - 1 and b = 5 give
// kMax.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

fs::path entry_of(const fs::path& download_dir, std::string_view local) {
  // Normalizing makes "dir/./x" and "dir/x" the same key in the reserved set.
  return (download_dir / local).lexically_normal();
}

}  // namespace

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  // The handle's own names go back first. The moved-from handle is left with no folder, so its own
  // release does nothing.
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
  auto found = claims->held.find(id_);
  // The amount owed is clamped at zero, so writing more than was claimed never wraps it.
  if (found != claims->held.end()) found->second.owed -= std::min(n, found->second.owed);
}

void SpaceClaim::release() {
  if (!folder_) return;
  std::function<void()> unused;  // destroyed after the lock is let go
  {
    auto claims = folder_->claims_.lock();
    auto found = claims->held.find(id_);
    if (found != claims->held.end()) {
      unused = std::move(found->second.on_displaced);
      claims->held.erase(found);
    }
  }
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
      // Inserting at once makes the later tops of the same offer avoid this name too.
      reserved->insert(entry);
      claimed.push_back(entry);
      names[top.name] = std::move(local);
    }
  }
  // Assigning releases whatever `reservation` held, which takes the same lock, so it happens after
  // the block.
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
      // Every name is checked before any is inserted, so a refusal leaves nothing reserved and
      // `reservation` untouched.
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
  // The lock is held through placement, so no other caller can choose this name between the moment
  // it is chosen and the moment the file lands there.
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

bool DownloadFolder::has_room(const fs::path& download_dir, std::uint64_t bytes,
                              ClaimStanding standing) {
  // The claims before the free space: bytes written and counted off between the two looks
  // then count twice, never not at all.
  const std::uint64_t owing = total(*claims_.lock(), standing);
  return fits(free_space_(download_dir), bytes, owing);
}

std::optional<SpaceClaim> DownloadFolder::claim_room(const fs::path& download_dir,
                                                     std::uint64_t bytes, ClaimStanding standing,
                                                     std::function<void()> displaced) {
  // A yielding claim needs a callback so that it can be told it was displaced.
  assert(standing == ClaimStanding::kFirm || displaced);
  std::uint64_t id = 0;
  std::vector<std::function<void()>> told;
  {
    // The free space is read with the claims held, for the reason has_room gives.
    auto claims = claims_.lock();
    const Result<std::uint64_t> available = free_space_(download_dir);
    const std::uint64_t owing = total(*claims, standing);
    if (!fits(available, bytes, owing)) return std::nullopt;
    if (standing == ClaimStanding::kFirm) {
      // The yielding claims still running, those owing the most first, go until the rest fit.
      std::vector<Claim*> running;
      std::uint64_t beside = 0;
      for (auto& [other, claim] : claims->held) {
        if (claim.standing == ClaimStanding::kFirm || claim.displaced) continue;
        running.push_back(&claim);
        beside = saturating_add(beside, claim.owed);
      }
      std::stable_sort(running.begin(), running.end(),
                       [](const Claim* a, const Claim* b) { return a->owed > b->owed; });
      // The fit is checked before each displacement, so no claim goes when everything fits. Take
      // bytes 4, owing 1, margin m and 10 + m available: yielding claims owing 5 and 3 make 13 +
      // m. Displacing the claim owing 5 leaves 8 + m, which fits.
      for (Claim* claim : running) {
        if (fits(available, bytes, saturating_add(owing, beside))) break;
        beside -= std::min(beside, claim->owed);
        claim->displaced = true;
        told.push_back(std::move(claim->on_displaced));
      }
    }
    id = claims->next_id++;
    // The new claim owes all its bytes until written() counts them off. Claims it displaced stay
    // held and still count in yielding totals.
    claims->held.emplace(id, Claim{bytes, standing, false, std::move(displaced)});
  }
  // The callbacks run after the lock is dropped, so a callback may release its claim, which takes
  // that lock.
  for (const std::function<void()>& tell : told) tell();
  return SpaceClaim(shared_from_this(), id);
}

std::uint64_t DownloadFolder::owed() { return total(*claims_.lock(), ClaimStanding::kYielding); }

std::uint64_t DownloadFolder::total(const Claims& claims, ClaimStanding standing) {
  std::uint64_t sum = 0;
  for (const auto& [id, claim] : claims.held) {
    // A firm claim never waits for a yielding one: it displaces it instead.
    if (standing == ClaimStanding::kFirm && claim.standing == ClaimStanding::kYielding) continue;
    sum = saturating_add(sum, claim.owed);
  }
  return sum;
}

bool DownloadFolder::fits(const Result<std::uint64_t>& available, std::uint64_t bytes,
                          std::uint64_t owed) {
  // A free space that cannot be read counts as room. With 100 available, 30 bytes and 50 owed fit
  // only while the margin is at most 20.
  return !available.ok() ||
         *available >= saturating_add(saturating_add(bytes, owed), kFreeSpaceMargin);
}

}  // namespace vq::transfer
