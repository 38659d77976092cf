// Small text helpers shared by the engine and the programs that show its data: readable sizes
// and rates, URL percent-decoding and query reading, and the technical-name test.
//
// None keeps state; all may be called from any thread.
#ifndef VQ_CORE_NODE_TEXT_H_
#define VQ_CORE_NODE_TEXT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/technical_name.h"

namespace vq::node {

// "{} B" below 1024 bytes; otherwise the size in KB, MB, GB or TB (powers of 1024, TB the
// largest) as a whole number from 100 up ("150 KB") and with one decimal below ("1.5 KB").
std::string format_size(std::uint64_t bytes);

// format_size of a rate followed by "/s": "1.5 KB/s".
std::string format_rate(std::uint64_t bytes_per_second);

// Decodes "%XX" escapes (either case of hex digit) and "+" as a space. Returns nothing when a
// "%" is not followed by two hexadecimal digits or when the decoded bytes are not UTF-8.
std::optional<std::string> percent_decode(std::string_view s);

// The values of a URL query's "key=value" pieces (cut at "&"), each percent-decoded; keys are
// taken as they stand. A piece without "=", or whose value does not decode, is skipped; of
// two pieces with one key the later wins.
std::map<std::string, std::string, std::less<>> query_values(std::string_view query);

// Whether `t` is 1 to 32 bytes of ASCII letters, digits and "_": a technical name that may
// be used as it stands.
inline bool is_valid_id(std::string_view t) { return storage::is_valid_technical_name(t); }

}  // namespace vq::node

#endif  // VQ_CORE_NODE_TEXT_H_
