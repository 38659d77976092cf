/*
 * Maps each offered file path onto a local relative path under the receiver's name for its
 * top-level item. Every walker calls take_raw_segment on one shrinking view: the first segment is
 * looked up as it stands, and later ones are filtered and sanitized. local_file_paths maps a whole
 * offer and gives duplicates suffixes, using a set of taken paths and a counter per colliding
 * path.
 */
#include "core/transfer/offered_path.h"

#include <unordered_map>
#include <unordered_set>

#include "core/storage/filenames.h"

namespace vq::transfer {
namespace {

constexpr std::string_view kSeparators = "/\\";

// The next raw segment of `rest`, empty ones included; moves `rest` past it and its separator.
std::string_view take_raw_segment(std::string_view& rest) {
  std::size_t end = rest.find_first_of(kSeparators);
  std::string_view segment = rest.substr(0, end);
  // Without a separator, the whole rest is the segment and nothing remains. So "a/" yields "a" and
  // then ends, with no trailing empty segment.
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return segment;
}

}  // namespace

std::optional<std::string_view> take_first_path_segment(std::string_view& rest) {
  while (!rest.empty()) {
    std::string_view segment = take_raw_segment(rest);
    if (!segment.empty()) return segment;
  }
  return std::nullopt;
}

std::optional<std::string_view> first_path_segment(std::string_view path) {
  return take_first_path_segment(path);
}

std::optional<std::string_view> next_kept_segment(std::string_view& rest) {
  while (!rest.empty()) {
    std::string_view segment = take_raw_segment(rest);
    if (segment.empty() || segment == "." || segment == "..") continue;
    return segment;
  }
  return std::nullopt;
}

std::optional<std::string> next_path_segment(std::string_view& rest) {
  std::optional<std::string_view> segment = next_kept_segment(rest);
  if (!segment) return std::nullopt;
  return storage::sanitize_file_name(*segment);
}

std::optional<std::filesystem::path> map_offered_path(std::string_view rel,
                                                      const TopNames& top_names) {
  std::string_view rest = rel;
  // Unlike later segments, a first "." or ".." is returned as it stands, so it fails the lookup
  // and the path is refused.
  std::optional<std::string_view> top = take_first_path_segment(rest);
  if (!top) return std::nullopt;
  auto local = top_names.find(*top);
  if (local == top_names.end()) return std::nullopt;
  std::filesystem::path path(local->second);
  while (std::optional<std::string> segment = next_path_segment(rest)) path /= *segment;
  return path;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name.size() <= storage::kMaxNameBytes && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<std::optional<std::filesystem::path>> local_file_paths(
    const std::vector<wire::OfferFile>& files, const TopNames& top_names) {
  std::vector<std::optional<std::filesystem::path>> paths;
  paths.reserve(files.size());
  std::unordered_set<std::string> used;
  // Per path taken more than once, the next n to try: every candidate below it is in `used`,
  // which only grows.
  std::unordered_map<std::string, std::uint64_t> next_n;
  for (const wire::OfferFile& file : files) {
    std::optional<std::filesystem::path> path = map_offered_path(file.rel, top_names);
    // insert fails only for a path that an earlier file already has. A path that maps to none
    // never touches `used`.
    if (path && !used.insert(path->native()).second) {
      std::uint64_t& n = next_n.try_emplace(path->native(), 2).first->second;
      std::string last = storage::with_room_for_suffix(path->filename().native());
      for (;; ++n) {
        // Each candidate is built afresh from `last`, so as n climbs the suffixes replace one
        // another instead of stacking.
        path->replace_filename(storage::name_with_suffix(last, "__" + std::to_string(n), false));
        if (used.insert(path->native()).second) break;
      }
      // Steps past the n just taken, so the next duplicate of this path starts at a candidate not
      // yet tried.
      ++n;
    }
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace vq::transfer
