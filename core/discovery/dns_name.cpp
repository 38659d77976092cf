/*
 * Implements the DnsName helpers. Comparison folds only ASCII letters. wire_length counts each
 * label with its length byte, plus the root byte. The text form escapes dots and backslashes
 * inside labels, so name_text and name_from_text read each other's output. name_key lowercases the
 * text form, so equal names give equal keys, and the browser builds its cache keys on it.
 */
#include "core/discovery/dns_name.h"

#include <algorithm>
#include <utility>

#include "core/storage/unicode.h"

namespace vq::discovery {
namespace {

// Folds only 'A' to 'Z'; every other byte, UTF-8 bytes included, comes back unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool operator==(const DnsName& a, const DnsName& b) {
  return a.labels.size() == b.labels.size() &&
         std::equal(a.labels.begin(), a.labels.end(), b.labels.begin(), equal_ignoring_case);
}

std::size_t wire_length(const DnsName& name) {
  // Starts at 1 for the root's zero byte; e.g. vq-abc.local. gives 1 + (1+6) + (1+5) = 14.
  std::size_t length = 1;
  for (const std::string& label : name.labels) length += 1 + label.size();
  return length;
}

bool is_valid_name(const DnsName& name) {
  for (const std::string& label : name.labels) {
    // The root, with no labels, passes this loop and has a wire length of 1.
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
  }
  return wire_length(name) <= kMaxNameBytes;
}

DnsName child_name(std::string label, const DnsName& parent) {
  DnsName name;
  name.labels.reserve(parent.labels.size() + 1);
  name.labels.push_back(std::move(label));
  name.labels.insert(name.labels.end(), parent.labels.begin(), parent.labels.end());
  return name;
}

bool is_child_of(const DnsName& name, const DnsName& parent) {
  // Exactly one more label: a grandchild, or the parent itself, fails here.
  if (name.labels.size() != parent.labels.size() + 1) return false;
  return std::equal(parent.labels.begin(), parent.labels.end(), name.labels.begin() + 1,
                    equal_ignoring_case);
}

std::string name_text(const DnsName& name) {
  // The root prints as a lone dot.
  if (name.labels.empty()) return ".";
  std::string out;
  for (const std::string& label : name.labels) {
    for (char c : label) {
      // Escaping here is what lets name_from_text split on unescaped dots only.
      if (c == '.' || c == '\\') out += '\\';
      out += c;
    }
    out += '.';
  }
  return out;
}

std::string name_key(const DnsName& name) { return storage::ascii_lower(name_text(name)); }

Result<DnsName> name_from_text(std::string_view text) {
  DnsName name;
  std::string label;
  bool escaped = false;
  // Moves the finished label into the name; label is cleared after the move so the next label
  // starts empty.
  auto end_label = [&]() -> Status {
    if (label.empty()) return Status::error("empty label");
    if (label.size() > kMaxLabelBytes) return Status::error("label longer than 63 bytes");
    name.labels.push_back(std::move(label));
    label.clear();
    return Status();
  };
  for (char c : text) {
    // The byte after a backslash is taken literally, even a dot or another backslash.
    if (escaped) {
      label += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      VQ_TRY(end_label());
    } else {
      label += c;
    }
  }
  if (escaped) return Status::error("bad escape");
  // A text that ends in a dot leaves label empty and needs no further label. An empty text still
  // calls end_label, which fails with "empty label".
  if (!label.empty() || name.labels.empty()) VQ_TRY(end_label());
  // Checked once, at the end; e.g. four 63-byte labels give 1 + 4 * 64 = 257 bytes.
  if (wire_length(name) > kMaxNameBytes) return Status::error("name longer than 255 bytes");
  return name;
}

}  // namespace vq::discovery
