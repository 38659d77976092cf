/*
 * Tests read_update_manifest on manifests built from one valid base plus extra members. A good
 * manifest has every field checked, and each kind of refusal is checked by its exact error text.
 */
#include "service/update/manifest.h"

#include <gtest/gtest.h>

namespace vq::update {
namespace {

// Upper-case hex digits, which digest_from_hex accepts as readily as lower-case ones.
const std::string kDigest = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

// `members` is spliced in after expires_at, so it must begin with a comma. Passing "" gives a
// manifest holding only the required keys.
std::string manifest(std::string_view members) {
  return "{\"version\":\"2.0.1\",\"package\":\"https://example.org/p.tar\",\"size\":7,"
         "\"sha256\":\"" +
         kDigest + "\",\"expires_at\":1767225600000" + std::string(members) + "}";
}

TEST(UpdateManifest, ReadsTheRelease) {
  // "later" is an unknown key with a non-string value. Reading still succeeds because unknown keys
  // are skipped.
  Result<UpdateManifest> m = read_update_manifest(manifest(
      ",\"date\":\"2025-03-01\",\"notes\":\"a\\nb\",\"page\":\"https://x\",\"later\":[1]"));
  ASSERT_TRUE(m.ok()) << m.status().to_string();
  EXPECT_EQ(m->version, "2.0.1");
  EXPECT_EQ(m->parsed_version, *parse_version("2.0.1"));
  EXPECT_EQ(m->date, "2025-03-01");
  EXPECT_EQ(m->notes, "a\nb");
  EXPECT_EQ(m->package, "https://example.org/p.tar");
  EXPECT_EQ(m->size, 7u);
  // Only the ends of the digest are checked: "9F" at the start gives 0x9f and "08" at the end
  // gives 0x08.
  EXPECT_EQ(m->sha256[0], 0x9f);
  EXPECT_EQ(m->sha256[31], 0x08);
  EXPECT_EQ(m->expires_at, 1767225600000);
  EXPECT_EQ(m->page, "https://x");
  // Date, notes and page may be left out.
  m = read_update_manifest(manifest(""));
  ASSERT_TRUE(m.ok()) << m.status().to_string();
  EXPECT_EQ(m->notes, "");
}

TEST(UpdateManifest, RefusesWhatCannotBeTrusted) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string prefix = "the update manifest is not valid: ";
  const Case cases[] = {
      {"[]", prefix + "invalid type: sequence, expected struct UpdateManifest"},
      {"{\"version\":\"2.0.1\"}", prefix + "missing field `package`"},
      {manifest(",\"version\":\"2.0.2\""), prefix + "duplicate field `version`"},
      {manifest("").replace(12, 5, "2.0.x"), prefix + "2.0.x is not a version"},
      {manifest("").replace(manifest("").find(kDigest), 2, "zz"), prefix + "bad sha256"},
      {manifest("").replace(manifest("").find("\"size\":7"), 8, "\"size\":0"),
       prefix + "size out of range"},
      {manifest("").replace(manifest("").find("https://example"), 8, "ftp://"),
       prefix + "unsupported package address"},
      {manifest("").replace(manifest("").find("https://example"), 8, "/"),
       prefix + "unsupported package address"},
  };
  for (const Case& c : cases) {
    // Streaming the text names the failing case in the test output.
    EXPECT_EQ(read_update_manifest(c.text).status().to_string(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vq::update
