// Unicode text rules of local storage: normal forms, lower case and white space.
//
// Input that is not UTF-8 is first decoded lossily (U+FFFD for each bad sequence), so every
// result is valid UTF-8. All functions are pure and may be called from any thread.
#ifndef VQ_CORE_STORAGE_UNICODE_H_
#define VQ_CORE_STORAGE_UNICODE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vq::storage {

// Canonical composition (NFC).
std::string nfc(std::string_view text);
// Compatibility decomposition (NFKD).
std::string nfkd(std::string_view text);
// Every code point mapped to its lower-case form.
std::string to_lower(std::string_view text);
// `text` with the ASCII letters A to Z lower-cased and every other byte unchanged, as
// protocols that ignore ASCII case compare words.
std::string ascii_lower(std::string_view text);

// The code points of `text`.
std::u32string code_points(std::string_view text);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t c);
// `text` without White_Space characters at either end; bytes that are not UTF-8 are not
// white space.
std::string_view trim_white_space(std::string_view text);
// Whether nothing is left of `text` once trimmed.
bool is_blank(std::string_view text);

// The number of code points of valid UTF-8 `text`.
std::size_t char_count(std::string_view text);
// The byte length of the first `n` code points of valid UTF-8 `text` (all of it when it has
// fewer).
std::size_t prefix_bytes(std::string_view text, std::size_t n);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_UNICODE_H_
