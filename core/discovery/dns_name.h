// DnsName: a domain name as the labels that DNS and mDNS messages carry, and its text form.
//
// A label is 1 to 63 bytes of anything: DNS-SD instance names may hold blanks, dots and
// UTF-8. A name takes at most 255 bytes on the wire (each label with its length byte, then
// the zero byte of the root). Names compare without regard to the letter case of ASCII
// letters, as DNS compares them; every other byte compares exactly.
//
// Text form: the labels joined by dots, with a final dot ("vq-abc.local."); a dot or a
// backslash inside a label is written "\." or "\\", so the text names one name only.
//
// Pure values and functions; any thread.
#ifndef VQ_CORE_DISCOVERY_DNS_NAME_H_
#define VQ_CORE_DISCOVERY_DNS_NAME_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vq::discovery {

inline constexpr std::size_t kMaxLabelBytes = 63;
inline constexpr std::size_t kMaxNameBytes = 255;

struct DnsName {
  std::vector<std::string> labels;  // the root is no labels

  // Equal when the label counts agree and each pair of labels is equal but for ASCII case.
  friend bool operator==(const DnsName& a, const DnsName& b);
};

// The name's length on the wire without compression: each label and its length byte, plus
// the root's zero byte.
std::size_t wire_length(const DnsName& name);

// Whether every label is 1 to kMaxLabelBytes long and the whole name fits kMaxNameBytes.
bool is_valid_name(const DnsName& name);

// `label` followed by the labels of `parent`.
DnsName child_name(std::string label, const DnsName& parent);

// Whether `name` is `parent` with exactly one more label in front.
bool is_child_of(const DnsName& name, const DnsName& parent);

// The text form of `name`.
std::string name_text(const DnsName& name);

// The text form with ASCII letters in lower case: equal for equal names, so maps can be keyed
// by it.
std::string name_key(const DnsName& name);

// The name a text form stands for; the final dot may be left off. Fails with "empty label"
// (two dots in a row, a leading dot, an empty text), "label longer than 63 bytes", "name
// longer than 255 bytes" or "bad escape" (a backslash at the end of the text).
Result<DnsName> name_from_text(std::string_view text);

// Whether `a` and `b` are equal but for the case of ASCII letters.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_DNS_NAME_H_
