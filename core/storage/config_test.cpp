/*
 * Tests the config.json text: writing gives the pretty layout in declared order and reads back
 * equal, each accepted or refused text gets its exact message, and absent members keep the
 * defaults passed in.
 */
#include "core/storage/config.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::storage {
namespace {

// Fixed names and folder, so the expected text does not depend on the computer running the test.
Config sample_defaults() {
  Config c;
  c.display_name = "office-pc";
  c.technical_name = "office_pc";
  c.download_dir = "/home/ann/Downloads/Parcelwick";
  return c;
}

TEST(ConfigText, IsPrettyInDeclaredOrder) {
  Config c = sample_defaults();
  EXPECT_EQ(config_text(c),
            "{\n"
            "  \"display_name\": \"office-pc\",\n"
            "  \"technical_name\": \"office_pc\",\n"
            "  \"download_dir\": \"/home/ann/Downloads/Parcelwick\",\n"
            "  \"auto_accept\": true,\n"
            "  \"play_sounds\": true,\n"
            "  \"show_notifications\": true,\n"
            "  \"start_at_login\": true,\n"
            "  \"tcp_port\": 47821,\n"
            "  \"udp_port\": 47820,\n"
            "  \"manual_peers\": [],\n"
            "  \"beacon_targets\": [],\n"
            "  \"photo_format\": \"automatic\",\n"
            "  \"check_for_updates\": true,\n"
            "  \"chat_style\": \"slack\"\n"
            "}");
  // A two-element list and the non-first word of each enumeration check that arrays break one
  // element per line and that the words read back.
  c.manual_peers = {"pc.lan", "10.0.0.2:9000"};
  c.photo_format = PhotoFormat::kOriginal;
  c.chat_style = ChatStyle::kIrc;
  std::string text = config_text(c);
  EXPECT_NE(text.find("  \"manual_peers\": [\n    \"pc.lan\",\n    \"10.0.0.2:9000\"\n  ],\n"),
            std::string::npos);
  // Reading over a bare Config() still gives c, since the written text names every member and
  // nothing falls back to defaults.
  Result<Config> back = read_config_text(text, Config());
  ASSERT_TRUE(back.ok()) << back.status().to_string();
  EXPECT_EQ(*back, c);
}

struct ConfigCase {
  std::string text;
  std::string error;  // empty: accepted
};

// Accepted texts show that unknown members are skipped whatever they hold, that an array is read
// by position and that 65535 is the top port; refusals cover empty text, a second value, null,
// ports out of range or not integers, wrong-case words and a repeated key.
TEST(ConfigText, ReadingRules) {
  const ConfigCase cases[] = {
      {"{}", ""},
      {R"({"chat_style":"irc","unknown":{"x":[1,2]}})", ""},
      {R"({"chat_style":{"irc":null}})", ""},
      {R"({"tcp_port":65535})", ""},
      {R"(["pc"])", ""},
      {"", "EOF while parsing a value"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"{} {}", "trailing characters"},
      {R"({"auto_accept":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"display_name":null})", "invalid type: null, expected a string"},
      {R"({"manual_peers":null})", "invalid type: null, expected a sequence"},
      {R"({"tcp_port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"udp_port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"tcp_port":80.0})", "invalid type: floating point `80.0`, expected u16"},
      {R"({"tcp_port":"80"})", "invalid type: string \"80\", expected u16"},
      {R"({"chat_style":"IRC"})", "unknown variant `IRC`, expected `slack` or `irc`"},
      {R"({"photo_format":"raw"})",
       "unknown variant `raw`, expected one of `automatic`, `compatible`, `original`"},
      {R"({"play_sounds":true,"play_sounds":true})", "duplicate field `play_sounds`"},
  };
  for (const ConfigCase& c : cases) {
    Result<Config> r = read_config_text(c.text, sample_defaults());
    EXPECT_EQ(r.ok() ? "" : r.status().to_string(), c.error) << c.text;
  }
}

// displayName is not a member name, so it is skipped and display_name keeps the default; only
// chat_style differs.
TEST(ConfigText, AbsentMembersKeepTheDefaults) {
  Result<Config> r =
      read_config_text(R"({"chat_style":"irc","displayName":"old"})", sample_defaults());
  ASSERT_TRUE(r.ok());
  Config expected = sample_defaults();
  expected.chat_style = ChatStyle::kIrc;
  EXPECT_EQ(*r, expected);
}

}  // namespace
}  // namespace vq::storage
