// The one-line label of a set of offered items: what screens and chat entries show for a
// transfer, on both sides.
#ifndef VQ_CORE_TRANSFER_OFFER_SUMMARY_H_
#define VQ_CORE_TRANSFER_OFFER_SUMMARY_H_

#include <cstddef>
#include <span>
#include <string>

#include "core/wire/offer.h"

namespace vq::transfer {

// With W = "file" when `file_count` is 1 and "files" otherwise:
// - one file: its name ("report.pdf");
// - one folder: "{name} ({file_count} {W})" ("photos (12 files)");
// - no item or several: "{count} items ({file_count} {W})" ("3 items (1 file)").
std::string offer_summary(std::span<const wire::OfferTop> tops, std::size_t file_count);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_OFFER_SUMMARY_H_
