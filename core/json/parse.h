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

// Parses exactly one JSON value. Blanks, tabs, line feeds and carriage returns may surround
// it; anything else after it fails with "trailing characters". Strings must be valid UTF-8
// after unescaping; nesting beyond kMaxDepth fails with "recursion limit exceeded". Integer
// literals beyond the 64-bit ranges, and "-0", are read as floating-point values. Other
// failures are short syntax texts ("expected value", "EOF while parsing a string", ...).
Result<Value> parse(std::string_view text);

}  // namespace vq::json

#endif  // VQ_CORE_JSON_PARSE_H_
