// The text of URLs: percent-decoding and query reading, for the addresses browsers ask for,
// the links that add a device and the file URIs of dropped paths.
//
// Pure; any thread.
#ifndef VQ_CORE_PLATFORM_URL_TEXT_H_
#define VQ_CORE_PLATFORM_URL_TEXT_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vq::platform {

// Decodes "%XX" escapes (either case of hex digit) and "+" as a space. Returns nothing when a
// "%" is not followed by two hexadecimal digits or when the decoded bytes are not UTF-8.
std::optional<std::string> percent_decode(std::string_view s);

// The values of a URL query's "key=value" pieces (cut at "&"), each percent-decoded; keys are
// taken as they stand. A piece without "=", or whose value does not decode, is skipped; of
// two pieces with one key the later wins.
std::map<std::string, std::string, std::less<>> query_values(std::string_view query);

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_URL_TEXT_H_
