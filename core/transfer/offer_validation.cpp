#include "core/transfer/offer_validation.h"

#include <string_view>
#include <unordered_set>

#include "core/transfer/offered_path.h"

namespace vq::transfer {
namespace {

bool is_transfer_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_transfer_id(std::string_view tid) {
  if (tid.empty() || tid.size() > kMaxTransferIdBytes) return false;
  for (char c : tid) {
    if (!is_transfer_id_byte(c)) return false;
  }
  return true;
}

bool is_legal_top_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxTopNameBytes && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

Status validate_offer(const wire::Offer& offer) {
  if (!is_transfer_id(offer.tid)) return Status::error("bad transfer id");
  if (offer.tops.empty() || offer.tops.size() > kMaxOfferTops) {
    return Status::error("bad item list");
  }
  if (offer.files.size() > kMaxOfferFiles) return Status::error("too many files");
  if (offer.dirs.size() > kMaxOfferDirs) return Status::error("too many directories");

  std::unordered_set<std::string_view> top_names;
  for (const wire::OfferTop& top : offer.tops) {
    if (!is_legal_top_name(top.name)) return Status::error("illegal item name");
    if (!top_names.insert(top.name).second) return Status::error("duplicate item name");
  }

  std::uint64_t sum = 0;
  for (const wire::OfferFile& file : offer.files) {
    if (file.rel.empty() || file.rel.size() > kMaxOfferedPathBytes) {
      return Status::error("bad file path");
    }
    std::optional<std::string_view> top = first_path_segment(file.rel);
    if (!top || !top_names.contains(*top)) return Status::error("file outside offered items");
    if (file.size > UINT64_MAX - sum) return Status::error("size overflow");
    sum += file.size;
  }
  for (const std::string& dir : offer.dirs) {
    if (dir.size() > kMaxOfferedPathBytes) return Status::error("bad directory path");
  }
  if (sum != offer.total) return Status::error("size mismatch");
  return Status();
}

}  // namespace vq::transfer
