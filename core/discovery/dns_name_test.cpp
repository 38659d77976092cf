/*
 * Checks the escaping of the text form and its round trip, ASCII-only case folding in equality and
 * is_child_of, and each error of name_from_text, including the 255-byte wire limit at its edge.
 */
#include "core/discovery/dns_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::discovery {
namespace {

TEST(DnsName, TextFormEscapesDotsAndBackslashesAndReadsBack) {
  DnsName name{{"Ann's PC v1.2 \\o/", "_parcelwick2", "_tcp", "local"}};
  std::string text = name_text(name);
  // The dot inside the first label becomes \. and its single backslash becomes \\, while the dots
  // that end labels stay bare.
  EXPECT_EQ(text, "Ann's PC v1\\.2 \\\\o/._parcelwick2._tcp.local.");
  Result<DnsName> back = name_from_text(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->labels, name.labels);
  // Without the final dot the text reads as the same two labels.
  EXPECT_EQ(name_from_text("vq-abc.local")->labels, (std::vector<std::string>{"vq-abc", "local"}));
}

TEST(DnsName, ComparesAsciiLettersWithoutCaseAndOtherBytesExactly) {
  EXPECT_EQ((DnsName{{"VQ-Abc", "LOCAL"}}), (DnsName{{"vq-abc", "local"}}));
  EXPECT_EQ(name_key(DnsName{{"VQ-Abc", "LOCAL"}}), "vq-abc.local.");
  // Bytes other than ASCII letters are not folded, so these labels differ.
  EXPECT_NE((DnsName{{"\xC3\x89"}}), (DnsName{{"\xC3\xA9"}}));  // É and é are other bytes
  // Different label counts are unequal whatever the labels hold.
  EXPECT_NE((DnsName{{"a", "local"}}), (DnsName{{"a"}}));
  EXPECT_TRUE(is_child_of(DnsName{{"x", "_TCP", "local"}}, DnsName{{"_tcp", "LOCAL"}}));
  EXPECT_FALSE(is_child_of(DnsName{{"x", "y", "_tcp", "local"}}, DnsName{{"_tcp", "local"}}));
}

TEST(DnsName, RefusesTextsThatNameNothingOrTooMuch) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "empty label"},
      {".", "empty label"},
      {"a..local.", "empty label"},
      {"a.local\\", "bad escape"},
      {std::string(64, 'x') + ".local.", "label longer than 63 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_from_text(c.text).status().to_string(), c.error) << c.text;
  }
  std::string long_name;
  // Four 63-byte labels: 1 + 4 * 64 = 257 bytes on the wire.
  for (int i = 0; i < 4; ++i) long_name += std::string(63, 'x') + ".";
  EXPECT_EQ(name_from_text(long_name).status().to_string(), "name longer than 255 bytes");
  // Removes two bytes from the start of the fourth label, leaving it 61 bytes.
  long_name.erase(3 * 64, 2);  // 3 * 64 + 62 + 1 = 255 bytes on the wire
  ASSERT_TRUE(name_from_text(long_name).ok());
  EXPECT_EQ(wire_length(*name_from_text(long_name)), 255u);
  EXPECT_TRUE(is_valid_name(*name_from_text(long_name)));
}

}  // namespace
}  // namespace vq::discovery
