// Feeds arbitrary TXT records (the input read as the record's wire form: strings each behind
// its length byte) to the reading of DNS-SD properties: every property has a key that is not
// empty and holds no "=", no key comes twice in any ASCII case, each is the first string of
// its key with its value after the first "=", find_property finds each, and properties with
// values written back by txt_from_map read back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/discovery/txt_properties.h"
#include "core/storage/unicode.h"

namespace {

using vq::discovery::TxtData;
using vq::discovery::TxtProperties;

TxtData record_of(std::string_view wire) {
  TxtData txt;
  while (!wire.empty()) {
    std::size_t n = static_cast<unsigned char>(wire.front());
    wire.remove_prefix(1);
    txt.strings.emplace_back(wire.substr(0, n));
    wire.remove_prefix(std::min(n, wire.size()));
  }
  return txt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TxtData txt = record_of(std::string_view(reinterpret_cast<const char*>(data), size));
  TxtProperties properties = vq::discovery::properties_of(txt);

  std::set<std::string> keys;
  std::size_t next = 0;  // where the next property's string may be in the record
  for (const vq::discovery::TxtProperty& p : properties) {
    if (p.key.empty() || p.key.find('=') != std::string::npos) std::abort();
    if (!keys.insert(vq::storage::ascii_lower(p.key)).second) std::abort();
    // Its string: the first of its key, after the one of the property before.
    std::string expected = p.value ? p.key + "=" + *p.value : p.key;
    while (next < txt.strings.size() && txt.strings[next] != expected) ++next;
    if (next == txt.strings.size()) std::abort();
    for (std::size_t i = 0; i < next; ++i) {
      std::string_view s = txt.strings[i];
      std::string_view key = s.substr(0, s.find('='));
      if (vq::storage::ascii_lower(key) == vq::storage::ascii_lower(p.key)) std::abort();
    }
    ++next;
    if (vq::discovery::find_property(properties, p.key) != p.value.value_or("")) std::abort();
    if (vq::discovery::find_property(properties, vq::storage::ascii_lower(p.key)) !=
        p.value.value_or("")) {
      std::abort();
    }
  }
  // Every string that names a key gave a property.
  for (std::string_view s : txt.strings) {
    std::string_view key = s.substr(0, s.find('='));
    if (!key.empty() && !keys.contains(vq::storage::ascii_lower(key))) std::abort();
  }

  std::map<std::string, std::string> valued;
  for (const vq::discovery::TxtProperty& p : properties) {
    if (p.value) valued.emplace(p.key, *p.value);
  }
  vq::Result<TxtData> written = vq::discovery::txt_from_map(valued);
  if (!written.ok()) return 0;
  TxtProperties again = vq::discovery::properties_of(*written);
  if (again.size() != valued.size()) std::abort();
  for (const vq::discovery::TxtProperty& p : again) {
    auto it = valued.find(p.key);
    if (it == valued.end() || p.value != it->second) std::abort();
  }
  return 0;
}
