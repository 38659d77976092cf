/*
 * Parses version texts into Version values and orders them. parse_version checks the build
 * metadata after the first "+" and then drops it. It splits the rest at the first "-" into exactly
 * three numbers and the pre-release identifiers, and refuses anything else. operator<=> compares
 * the three numbers, then the identifiers one by one through compare_identifiers.
 */
#include "service/update/version_order.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace vq::update {
namespace {

bool is_number(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number without a leading zero (but "0" itself) that fits 64 bits.
std::optional<std::uint64_t> number_of(std::string_view s) {
  // from_chars reports values above 18446744073709551615 as out of range, so
  // "18446744073709551616" gives nullopt, just as "01" does.
  if (!is_number(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Keeps empty parts: "a..b" gives "a", "", "b", and "" gives one empty part, which is how
// is_identifier catches empty identifiers.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  bool a_number = is_number(a);
  bool b_number = is_number(b);
  if (a_number && b_number) {
    // Equal lengths compare as text; without leading zeros a longer number is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below any identifier that holds a letter or a hyphen.
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A release comes after all of its pre-releases.
  if (prerelease.empty() || other.prerelease.empty()) {
    // At least one list is empty here. Because true > false, the side without a pre-release is
    // greater, and two releases compare equal.
    return prerelease.empty() <=> other.prerelease.empty();
  }
  std::size_t common = std::min(prerelease.size(), other.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifiers(prerelease[i], other.prerelease[i]); c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list is greater: "alpha.1" > "alpha".
  return prerelease.size() <=> other.prerelease.size();
}

Result<Version> parse_version(std::string_view text) {
  auto refused = [&] { return Status::error(std::string(text) + " is not a version"); };
  std::string_view rest = text.substr(0, text.find('+'));
  if (rest.size() != text.size()) {
    for (std::string_view id : split(text.substr(rest.size() + 1), '.')) {
      if (!is_identifier(id)) return refused();
    }
  }
  std::size_t dash = rest.find('-');
  std::vector<std::string_view> numbers = split(rest.substr(0, dash), '.');
  if (numbers.size() != 3) return refused();
  Version v;
  std::optional<std::uint64_t> parts[3];
  for (int i = 0; i < 3; ++i) {
    parts[i] = number_of(numbers[i]);
    if (!parts[i]) return refused();
  }
  v.major = *parts[0];
  v.minor = *parts[1];
  v.patch = *parts[2];
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(rest.substr(dash + 1), '.')) {
      // Numeric pre-release identifiers follow the same rule as the core numbers (no leading zero,
      // 64 bits), so "1.2.3-01" is refused.
      if (!is_identifier(id) || (is_number(id) && !number_of(id))) return refused();
      v.prerelease.emplace_back(id);
    }
  }
  return v;
}

}  // namespace vq::update
