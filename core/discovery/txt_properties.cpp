/*
 * Turns a map of properties into TXT strings, and a record's strings back into properties, and
 * looks a key up among them. txt_from_map checks each key and the length of its "key=value" string
 * before adding it. properties_of splits each string at its first "=" and keeps the first string
 * of each lower-cased key. find_property searches that result without regard to case.
 */
#include "core/discovery/txt_properties.h"

#include <algorithm>
#include <unordered_set>

#include "core/storage/unicode.h"

namespace vq::discovery {
namespace {

// The longest one TXT string may be; a longer "key=value" entry is refused, never split.
constexpr std::size_t kMaxTxtString = 255;

// The first entry whose key matches `key` without regard to case, or nullptr when none does.
const TxtProperty* find(const TxtProperties& properties, std::string_view key) {
  auto it = std::find_if(properties.begin(), properties.end(),
                         [key](const TxtProperty& p) { return equal_ignoring_case(p.key, key); });
  return it == properties.end() ? nullptr : &*it;
}

}  // namespace

Result<TxtData> txt_from_map(const std::map<std::string, std::string>& properties) {
  TxtData txt;
  // std::map visits keys in sorted order, so the strings come out in key order, not in the order
  // the caller built the map.
  for (const auto& [key, value] : properties) {
    if (key.empty() || key.find('=') != std::string::npos) {
      return Status::error("TXT property `" + key + "` is empty or holds =");
    }
    // Only the key is checked, so "=" inside a value is kept: dn "Ann = PC" gives "dn=Ann = PC".
    std::string entry = key + "=" + value;
    // The limit counts key, "=" and value together: "dn" with a 252-byte value makes 255 and
    // passes, and 253 makes 256 and fails.
    if (entry.size() > kMaxTxtString) {
      return Status::error("TXT property `" + key + "` is longer than 255 bytes");
    }
    txt.strings.push_back(std::move(entry));
  }
  return txt;
}

TxtProperties properties_of(const TxtData& txt) {
  TxtProperties properties;
  // A record may hold thousands of strings: repeated keys are found by hashing, not by search.
  std::unordered_set<std::string> seen;
  for (const std::string& s : txt.strings) {
    std::size_t equals = s.find('=');
    if (s.empty() || equals == 0) continue;
    // With no "=" at all, equals is npos and substr takes the whole string as the key.
    std::string key = s.substr(0, equals);
    // Seen keys are stored lower-cased, so a later "id" collides with an earlier "ID" and is
    // dropped.
    if (!seen.insert(storage::ascii_lower(key)).second) continue;
    TxtProperty& p = properties.emplace_back();
    p.key = std::move(key);
    // Split at the first "=", so "ver=a=b" keeps "a=b" and "Dn=" gets an empty value rather than
    // none.
    if (equals != std::string::npos) p.value = s.substr(equals + 1);
  }
  return properties;
}

std::optional<std::string> find_property(const TxtProperties& properties, std::string_view key) {
  const TxtProperty* p = find(properties, key);
  if (p == nullptr) return std::nullopt;
  // An absent value reads as empty text, so a bare key and "key=" give the same answer here.
  return p->value.value_or("");
}

}  // namespace vq::discovery
