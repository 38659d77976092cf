// UTF-8 checks and lossy decoding, for bytes that the system hands over as names (paths,
// directory entries) and for file contents read as text.
#ifndef VQ_CORE_PLATFORM_UTF8_H_
#define VQ_CORE_PLATFORM_UTF8_H_

#include <string>
#include <string_view>

namespace vq::platform {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD, the substitution
// that Unicode recommends (and that browsers use): valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `c` to `out`. REQUIRES: `c` is a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_UTF8_H_
