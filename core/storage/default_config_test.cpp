/*
 * Checks host names against their display names, and that default_config sets only the names and
 * folder, every other member keeping its initialiser.
 */
#include "core/storage/default_config.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/dirs.h"
#include "core/platform/scoped_env.h"
#include "core/platform/test_dir.h"
#include "core/storage/technical_name.h"
#include "core/storage/unicode.h"

namespace vq::storage {
namespace {

// Suffix removal is case-sensitive and .local goes before .lan, so "pc.local.lan" keeps ".local"
// and upper-case forms stay.
TEST(DisplayNameFromHost, StripsLocalSuffixes) {
  const std::pair<std::string, std::string> cases[] = {
      {"pc.local", "pc"},           {"pc.local.local", "pc"},   {"pc.lan.local", "pc"},
      {"pc.local.lan", "pc.local"}, {"PC.LOCAL", "PC.LOCAL"},   {" pc ", "pc"},
      {"localhost", "Computer"},    {"LOCALHOST", "LOCALHOST"}, {"", "Computer"},
      {".local", "Computer"},
  };
  for (const auto& [host, name] : cases) EXPECT_EQ(display_name_from_host(host), name) << host;
}

TEST(DefaultConfig, NamesFromHostAndFolderFromHome) {
  platform::TestDir home;
  // HOME points at an empty test folder and XDG_CONFIG_HOME is unset, so the download folder
  // expected below is built from HOME.
  platform::ScopedEnv home_env("HOME", home.path().c_str());
  platform::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  Config c = default_config();
  EXPECT_EQ(c.display_name, display_name_from_host(*platform::host_name()));
  EXPECT_EQ(c.technical_name, technical_name_from(to_lower(c.display_name)));
  EXPECT_EQ(c.download_dir, (home / "Downloads" / "Parcelwick").native());

  // Comparing with a fresh Config given the three computer-dependent values checks every other
  // member at once.
  Config member_defaults;
  member_defaults.display_name = c.display_name;
  member_defaults.technical_name = c.technical_name;
  member_defaults.download_dir = c.download_dir;
  EXPECT_EQ(c, member_defaults);
  EXPECT_TRUE(c.auto_accept && c.start_at_login && c.check_for_updates);
  EXPECT_EQ(c.tcp_port, 47821);
  EXPECT_EQ(c.udp_port, 47820);
}

}  // namespace
}  // namespace vq::storage
