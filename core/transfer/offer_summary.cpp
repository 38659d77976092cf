/*
 * Builds a transfer's one-line label: a bare name, a folder name with a file count, or an item
 * count with a file count.
 */
#include "core/transfer/offer_summary.h"

#include <string_view>

namespace vq::transfer {

std::string offer_summary(std::span<const wire::OfferTop> tops, std::size_t file_count) {
  std::string_view word = file_count == 1 ? "file" : "files";
  // A single file item shows only its name, whatever file_count says.
  if (tops.size() == 1 && !tops[0].dir) return tops[0].name;
  std::string count = " (" + std::to_string(file_count) + " " + std::string(word) + ")";
  if (tops.size() == 1) return tops[0].name + count;
  return std::to_string(tops.size()) + " items" + count;
}

}  // namespace vq::transfer
