/*
 * Tests settings checks and updates on engines built by TestEngines. A table test compares the
 * exact problem sentences settings_problems gives for patches built with the patch helper. The
 * other tests drive update_settings on a live engine and look at the stored config, "config.json",
 * the published config events, a connected peer's record of the names, and the calls a fake
 * discovery receives.
 */
#include "core/node/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/node/test_engines.h"
#include "core/platform/files.h"
#include "core/storage/config.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;

// A patch with the settings that `set` gives.
template <class F>
api::ConfigPatch patch(F set) {
  // Starts from an empty ConfigPatch, so only the fields the lambda sets are given.
  api::ConfigPatch p;
  set(p);
  return p;
}

TEST(SettingsProblems, ReportsEveryProblemInCheckOrder) {
  struct Case {
    api::ConfigPatch patch;
    std::vector<std::string> problems;
  };
  const std::string tech_rule =
      "Technical name may only contain letters, numbers and underscores (1\u201332 characters).";
  // The first case is the empty patch, which has no problems.
  const Case cases[] = {
      {{}, {}},
      {patch([](api::ConfigPatch& p) { p.display_name = "   "; }),
       {"Display name cannot be empty."}},
      // Counted before trimming: 47 letters with two blanks on each side.
      {patch([](api::ConfigPatch& p) { p.display_name = "  " + std::string(47, 'a') + "  "; }),
       {"Display name is too long (max 48 characters)."}},
      // 48 two-byte letters are 48 characters.
      {patch([](api::ConfigPatch& p) {
         p.display_name = [] {
           std::string s;
           // Each two-byte sequence is one character: 96 bytes but 48 characters, exactly at the
           // limit, so the count is in characters. The case before it has 47 letters plus four
           // blanks, 51 characters, over the limit.
           for (int i = 0; i < 48; ++i) s += "\xC3\xA9";
           return s;
         }();
       }),
       {}},
      {patch([](api::ConfigPatch& p) { p.technical_name = " pc"; }), {tech_rule}},
      {patch([](api::ConfigPatch& p) { p.technical_name = "my-pc"; }), {tech_rule}},
      {patch([](api::ConfigPatch& p) { p.technical_name = ""; }), {tech_rule}},
      {patch([](api::ConfigPatch& p) { p.technical_name = std::string(33, 'a'); }), {tech_rule}},
      {patch([](api::ConfigPatch& p) { p.technical_name = std::string(32, '_'); }), {}},
      {patch([](api::ConfigPatch& p) { p.download_dir = " \t"; }),
       {"Download directory cannot be empty."}},
      {patch([](api::ConfigPatch& p) {
         // Both ports at zero give two problems, TCP first, then UDP.
         p.tcp_port = 0;
         p.udp_port = 0;
       }),
       {"TCP port must be between 1 and 65535.", "UDP port must be between 1 and 65535."}},
      {patch([](api::ConfigPatch& p) {
         // "pc" and "pc:80" pass. "pc:99999" and the empty entry each give one problem, in list
         // order.
         p.manual_peers = std::vector<std::string>{"pc", "pc:99999", "", "pc:80"};
       }),
       {"Invalid address: \"pc:99999\" (use host or host:port).",
        "Invalid address: \"\" (use host or host:port)."}},
      {patch([](api::ConfigPatch& p) {
         // Problems from different fields come in check order: the display name before the TCP
         // port.
         p.display_name = "";
         p.tcp_port = 0;
       }),
       {"Display name cannot be empty.", "TCP port must be between 1 and 65535."}},
  };
  // Vector equality also compares order, so the check order is tested too.
  for (const Case& c : cases) EXPECT_EQ(settings_problems(c.patch), c.problems);
}

TEST(UpdateSettings, RefusesAWholePatchWithAllItsProblems) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  // Taken before the call to prove a refused patch changes nothing.
  storage::Config before = config_snapshot(*a.node);
  Result<bool> r = update_settings(*a.node, patch([](api::ConfigPatch& p) {
    p.display_name = "";
    p.tcp_port = 0;
  }));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().to_string(),
            "Display name cannot be empty. TCP port must be between 1 and 65535.");
  EXPECT_EQ(config_snapshot(*a.node), before);
}

TEST(UpdateSettings, AppliesSavesPublishesAndSaysWhenARestartIsNeeded) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  // value() fails the test if the patch is refused.
  auto restart_required = [&](const api::ConfigPatch& p) {
    return update_settings(*a.node, p).value();
  };
  std::uint16_t udp = config_snapshot(*a.node).udp_port;
  EXPECT_FALSE(restart_required({}));
  // The first 40000 differs from the stored port, so it needs a restart; the repeat at the next
  // line matches the stored port now and needs none.
  EXPECT_TRUE(restart_required(patch([](api::ConfigPatch& p) { p.tcp_port = 40000; })));
  // Compared with the stored setting, not with the port in use.
  EXPECT_FALSE(restart_required(patch([](api::ConfigPatch& p) { p.tcp_port = 40000; })));
  EXPECT_TRUE(restart_required(
      patch([&](api::ConfigPatch& p) { p.udp_port = static_cast<std::uint16_t>(udp + 1); })));
  // download_dir stays untrimmed while the manual address is trimmed; with no port given, no
  // restart is needed.
  EXPECT_EQ(update_settings(*a.node, patch([](api::ConfigPatch& p) {
              p.download_dir = "  /tmp/x  ";
              p.manual_peers = std::vector<std::string>{" pc:80 "};
            })).value(),
            false);
  storage::Config now = config_snapshot(*a.node);
  EXPECT_EQ(now.download_dir, "  /tmp/x  ");
  EXPECT_EQ(now.manual_peers, std::vector<std::string>{"pc:80"});

  Result<std::string> saved = platform::read_file(a.dir.path() / "config.json", 1 << 16);
  ASSERT_TRUE(saved.ok());
  // The saved file must read back as exactly the current config.
  EXPECT_EQ(storage::read_config_text(*saved, storage::Config{}).value(), now);
  // Five accepted patches give five config events, and the last one carries the current config.
  t.run_until([&] { return a.events_of<api::Event::Config>().size() == 5; });
  EXPECT_EQ(a.events_of<api::Event::Config>().back().config, now);
}

TEST(UpdateSettings, NewNamesReachConnectedDevices) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(a, b);
  ASSERT_TRUE(update_settings(*a.node, patch([](api::ConfigPatch& p) {
                p.display_name = " Alpha Prime ";
              })).ok());
  // b stores the trimmed name. The unchanged technical name comes in the same info frame and is
  // checked next.
  t.run_until(
      [&] { return b.node->store.lock()->state.peers_seen.at(a.id()).name == "Alpha Prime"; });
  EXPECT_EQ(b.node->store.lock()->state.peers_seen.at(a.id()).tech,
            config_snapshot(*a.node).technical_name);
}

TEST(UpdateSettings, WithoutPersistingNothingIsWritten) {
  TestEngines t;
  TestEngine& a = t.add("alpha", [](NodeOptions& o) { o.persist = false; });
  Result<std::string> before = platform::read_file(a.dir.path() / "config.json", 1 << 16);
  ASSERT_TRUE(update_settings(*a.node, patch([](api::ConfigPatch& p) {
                p.display_name = "renamed";
              })).ok());
  // With persist off the file stays byte for byte as before, yet the new name is in effect in
  // memory.
  EXPECT_EQ(platform::read_file(a.dir.path() / "config.json", 1 << 16).value(), *before);
  EXPECT_EQ(config_snapshot(*a.node).display_name, "renamed");
}

TEST(UpdateSettings, ANameChangeIsAnnouncedToBothKindsOfDiscovery) {
  testing::FakeDiscovery d;
  TestEngines t(d.starter());
  TestEngine& a = t.add("alpha");
  ASSERT_TRUE(
      update_settings(*a.node, patch([](api::ConfigPatch& p) { p.auto_accept = false; })).ok());
  // A patch without names announces nothing to either kind of discovery.
  EXPECT_TRUE(d.mdns_calls->empty());
  EXPECT_FALSE(d.beacon->try_recv());

  ASSERT_TRUE(update_settings(*a.node, patch([](api::ConfigPatch& p) {
                p.display_name = "Renamed";
              })).ok());
  // A name change gives exactly one mdns announce.
  EXPECT_EQ(*d.mdns_calls, std::vector<std::string>{"announce Renamed"});
  std::optional<BeaconCommand> command = d.beacon->try_recv();
  ASSERT_TRUE(command);
  const auto* update = std::get_if<BeaconCommand::Update>(&command->value);
  ASSERT_NE(update, nullptr);
  // The beacon command carries the same announcement that build_announcement gives now.
  EXPECT_EQ(update->announcement, build_announcement(*a.node));
  EXPECT_EQ(update->announcement.name, "Renamed");
}

}  // namespace
}  // namespace vq::node
