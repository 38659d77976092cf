/*
 * Checks an incoming offer against fixed limits and returns the first rule it breaks.
 * validate_offer runs cheap count checks first, then walks tops, files and folders once each. Only
 * after those pass does it call items_hold_their_files and segment_limit_passed, which rely on the
 * earlier checks. Names and paths are held as string_views into the offer, which must outlive each
 * call.
 */
#include "core/transfer/offer_validation.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/transfer/offered_path.h"

namespace vq::transfer {
namespace {

bool is_transfer_id_byte(char c) {
  // Only ASCII letters, digits and '-', so "a_b", "../x" and non-ASCII ids fail.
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

// Whether every item offered as a file is exactly one file whose path is the item's name, no
// folder path lies inside such an item, and every file of a folder item lies below it.
// REQUIRES: the checks of validate_offer before this one passed.
bool items_hold_their_files(const wire::Offer& offer) {
  // Counts, per file item, the files naming it; each count must end at exactly 1.
  std::unordered_map<std::string_view, std::size_t> file_items;  // name -> files seen
  for (const wire::OfferTop& top : offer.tops) {
    if (!top.dir) file_items.emplace(top.name, 0);
  }
  for (const wire::OfferFile& file : offer.files) {
    std::string_view rest = file.rel;
    // The dereference rests on validate_offer having found, for every file path, a first segment
    // naming a top.
    std::string_view top = *take_first_path_segment(rest);
    auto item = file_items.find(top);
    if (item != file_items.end()) {
      // A file item's path must be its bare name: "/F" has first segment F but differs from "F",
      // and a second "F" makes the count 2.
      if (file.rel != top || ++item->second > 1) return false;
    } else if (!next_kept_segment(rest)) {
      return false;
    }
  }
  for (const std::string& dir : offer.dirs) {
    std::optional<std::string_view> top = first_path_segment(dir);
    // A folder path starting at a file item, such as "F/sub", would place a folder inside a file.
    if (top && file_items.contains(*top)) return false;
  }
  for (const auto& [name, count] : file_items) {
    // A count of 0 means no file named this file item.
    if (count != 1) return false;
  }
  return true;
}

// The first limit on path segments that `offer` passes, as its message; none when it keeps
// both.
std::optional<std::string_view> segment_limit_passed(const wire::Offer& offer) {
  std::size_t total = 0;
  // Returns the message as soon as one path passes 256 segments, so a long path costs at most 257
  // steps; otherwise adds the path's depth to the running total.
  auto count = [&total](std::string_view path) -> std::optional<std::string_view> {
    std::size_t depth = 0;
    while (take_first_path_segment(path)) {
      if (++depth > kMaxPathDepth) return "path too deep";
    }
    total += depth;
    return std::nullopt;
  };
  for (const wire::OfferFile& file : offer.files) {
    if (auto passed = count(file.rel)) return passed;
  }
  for (const std::string& dir : offer.dirs) {
    if (auto passed = count(dir)) return passed;
  }
  // The total is checked only after every path has been counted, files first and then folders.
  if (total > kMaxOfferSegments) return "too many path segments";
  return std::nullopt;
}

}  // namespace

Status validate_offer(const wire::Offer& offer) {
  if (!is_transfer_id(offer.tid)) return Status::error("bad transfer id");
  // Counts come before the per-item loops, so oversized lists are refused before they are walked.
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
    // Written as a subtraction so the sum cannot wrap: with sum 2^63, a size of 2^63 exceeds
    // UINT64_MAX - 2^63 and is refused.
    if (file.size > UINT64_MAX - sum) return Status::error("size overflow");
    sum += file.size;
  }
  for (const std::string& dir : offer.dirs) {
    if (dir.size() > kMaxOfferedPathBytes) return Status::error("bad directory path");
  }
  // Compared only after every file is summed; an offer with no files needs a total of 0.
  if (sum != offer.total) return Status::error("size mismatch");
  // Runs after the loops above, whose checks it requires.
  if (!items_hold_their_files(offer)) return Status::error("bad file item");
  if (std::optional<std::string_view> passed = segment_limit_passed(offer)) {
    return Status::error(std::string(*passed));
  }
  return Status();
}

}  // namespace vq::transfer
