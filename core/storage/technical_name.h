// Technical names: the plain-ASCII device names used in file names and announcements.
//
// A valid technical name is 1 to 32 bytes, each an ASCII letter, digit or "_".
#ifndef VQ_CORE_STORAGE_TECHNICAL_NAME_H_
#define VQ_CORE_STORAGE_TECHNICAL_NAME_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vq::storage {

inline constexpr std::size_t kMaxTechnicalNameBytes = 32;

bool is_valid_technical_name(std::string_view name);

// A valid technical name made from any text: compatibility-decomposed (NFKD), combining
// marks U+0300 to U+036F dropped, ASCII letters (case kept) and digits kept, every other
// character turned into "_", runs of "_" collapsed, "_" trimmed from both ends, the first 32
// characters kept (a cut may end in "_"); "computer" when nothing is left.
// "Überraschung -- 2" gives "Uberraschung_2". Pure.
std::string technical_name_from(std::string_view text);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_TECHNICAL_NAME_H_
