// Strict JSON text reader (RFC 8259) into json::Value.
#ifndef VQ_CORE_JSON_PARSE_H_
#define VQ_CORE_JSON_PARSE_H_

#include <cstddef>
#include <string_view>

#include "core/base/result.h"
#include "core/json/value.h"

namespace vq::json {

// Arrays and objects nest at most this deep; one level more is refused.
inline constexpr std::size_t kMaxDepth = 127;
// A text may hold at most this many values (every array element, object member value and
// the top value count). A tree costs about 40 bytes a value, so a hostile text of a few
// MiB of "[0,0,0,..." would otherwise cost hundreds of MiB; no record needs a million.
inline constexpr std::size_t kMaxValues = std::size_t{1} << 20;

// Parses exactly one JSON value. Blanks, tabs, line feeds and carriage returns may surround
// it; anything else after it fails with "trailing characters". Strings must be valid UTF-8
// after unescaping; nesting beyond kMaxDepth fails with "recursion limit exceeded", more than
// kMaxValues values with "too many values". Integer
// literals beyond the 64-bit ranges, and "-0", are read as floating-point values. Other
// failures are short syntax texts ("expected value", "EOF while parsing a string", ...).
Result<Value> parse(std::string_view text);

}  // namespace vq::json

#endif  // VQ_CORE_JSON_PARSE_H_
