#include "core/storage/config_notice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vq::storage {
namespace {

constexpr std::string_view kKept = "its text is kept in config.json.rejected";
constexpr std::string_view kDefaultFolder = "/home/ann/Downloads/Parcelwick";

Config in_effect() {
  Config c;
  c.display_name = "office-pc";
  c.technical_name = "office_pc";
  c.download_dir = std::string(kDefaultFolder);
  return c;
}

std::string notice_of(std::optional<std::string_view> text, const Config& config = in_effect()) {
  return refused_config_notice(Status::error("why"), text, config, kKept);
}

std::string with_change(std::string_view change) {
  std::string notice =
      "config.json was not used (why); the default settings are in effect until it is mended and "
      "the engine starts again";
  if (!change.empty()) notice += ": " + std::string(change);
  return notice + "; " + std::string(kKept) + ".";
}

const std::string kBoth =
    "files from any device are accepted without asking and saved in " + std::string(kDefaultFolder);
const std::string kAccepts = "files from any device are accepted without asking";
const std::string kFolder = "received files are saved in " + std::string(kDefaultFolder);

// What the defaults let in is said unless the file is known to have let it in too: a file
// that asked before accepting, or received elsewhere, is told what it has lost.
TEST(RefusedConfigNotice, NamesWhatTheDefaultsChange) {
  struct Case {
    std::optional<std::string_view> text;
    std::string change;
  };
  const Case cases[] = {
      // Nothing can be known of a file not read or not parsed.
      {std::nullopt, kBoth},
      {R"({"auto_accept":false,"download_dir":"/srv/in",})", kBoth},
      {R"({"auto_accept":true,"download_dir":"/home/ann/Downloads/Parcelwick",})", kBoth},
      {R"(["office-pc"])", kBoth},
      // Refused for another key: what the file said of these two is known.
      {R"({"auto_accept":false,"tcp_port":70000})", kAccepts},
      {R"({"download_dir":"/srv/in","chat_style":"fancy"})", kFolder},
      {R"({"auto_accept":false,"download_dir":"/srv/in","udp_port":-1})", kBoth},
      {R"({"auto_accept":true,"download_dir":"/srv/in","udp_port":-1})", kFolder},
      {R"({"auto_accept":"yes","chat_style":"fancy"})", kAccepts},
      {R"({"download_dir":null})", kFolder},
      // A key given twice says nothing for sure.
      {R"({"auto_accept":true,"auto_accept":true})", kAccepts},
      // Left out, or given as the defaults have it: nothing changes.
      {R"({"chat_style":"fancy"})", ""},
      {R"({"auto_accept":true,"download_dir":"/home/ann/Downloads/Parcelwick","tcp_port":-1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(not read)"));
    EXPECT_EQ(notice_of(c.text), with_change(c.change));
  }
}

TEST(RefusedConfigNotice, AcceptingIsNotNamedWhenTheDefaultsAsk) {
  Config asks = in_effect();
  asks.auto_accept = false;
  EXPECT_EQ(notice_of(std::nullopt, asks), with_change(kFolder));
  EXPECT_EQ(notice_of(R"({"auto_accept":false,"tcp_port":-1})", asks), with_change(""));
}

}  // namespace
}  // namespace vq::storage
