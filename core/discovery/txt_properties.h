// DNS-SD TXT properties (RFC 6763 section 6): a TXT record's strings read as "key=value".
//
// A string without "=" is a key present without a value; an empty string, or one that starts
// with "=", names no key and is skipped. Keys compare without regard to ASCII case, and only
// the first string of a key counts.
//
// Pure values and functions; any thread.
#ifndef VQ_CORE_DISCOVERY_TXT_PROPERTIES_H_
#define VQ_CORE_DISCOVERY_TXT_PROPERTIES_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/discovery/dns_message.h"

namespace vq::discovery {

struct TxtProperty {
  std::string key;
  std::optional<std::string> value;  // absent: the key stands alone

  bool operator==(const TxtProperty&) const = default;
};
using TxtProperties = std::vector<TxtProperty>;

// One "key=value" string per entry of `properties`. Fails with "TXT property `{}` is empty
// or holds =" for a bad key, "TXT property `{}` is longer than 255 bytes" for an entry that
// does not fit one string; nothing is made then.
Result<TxtData> txt_from_map(const std::map<std::string, std::string>& properties);

// The properties of a TXT record, in record order, each key once.
TxtProperties properties_of(const TxtData& txt);

// The value of `key`: the text after "=", the empty text for a key without a value, nullopt
// for a key that is not there.
std::optional<std::string> find_property(const TxtProperties& properties, std::string_view key);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_TXT_PROPERTIES_H_
