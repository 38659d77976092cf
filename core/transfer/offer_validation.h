// validate_offer: the limits every incoming offer must keep before anything is derived from
// it (a question to the user, a partial folder, a local path).
//
// A validated offer has 1 to 100 top-level items with unique names that are neither "." nor
// ".." and hold no separator, at most 20,000 files and 20,000 folders, every file path within
// 4,096 bytes and starting with one of the top-level names, and sizes that add up to `total`
// without passing the largest u64. An item offered as a file is exactly one file, whose path
// is the item's name; an item offered as a folder holds its files below itself. No path goes
// deeper than kMaxPathDepth segments, and all of them together hold at most
// kMaxOfferSegments: no real folder comes near either, and the receiver's work on the paths
// and the folders it makes stay bounded. Later path segments are otherwise not looked at here:
// the receiving side maps them onto local paths (offered_path.h).
#ifndef VQ_CORE_TRANSFER_OFFER_VALIDATION_H_
#define VQ_CORE_TRANSFER_OFFER_VALIDATION_H_

#include <cstddef>

#include "core/base/status.h"
#include "core/wire/offer.h"

namespace vq::transfer {

inline constexpr std::size_t kMaxTransferIdBytes = 64;
inline constexpr std::size_t kMaxOfferTops = 100;
inline constexpr std::size_t kMaxOfferFiles = 20'000;
inline constexpr std::size_t kMaxOfferDirs = 20'000;
inline constexpr std::size_t kMaxTopNameBytes = 1'024;
inline constexpr std::size_t kMaxOfferedPathBytes = 4'096;
// Non-empty segments of one offered path, and of all of them together.
inline constexpr std::size_t kMaxPathDepth = 256;
inline constexpr std::size_t kMaxOfferSegments = 1'000'000;

// Ok when `offer` keeps every limit; otherwise an error whose text is that of the first check
// that fails, in this order: "bad transfer id", "bad item list", "too many files", "too many
// directories", per top "illegal item name" then "duplicate item name", per file "bad file
// path", "file outside offered items" and "size overflow", per folder "bad directory path",
// "size mismatch"; then "bad file item" (a file item that is not exactly one file named as
// the item, a folder path inside a file item, or a folder item's file that is not below it),
// "path too deep" and "too many path segments". Lengths count bytes; names compare byte for
// byte. Pure; linear in the size of the offer.
Status validate_offer(const wire::Offer& offer);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_OFFER_VALIDATION_H_
