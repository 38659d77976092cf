/*
 * Tests Store::open and both saves inside a temporary home. The cases cover the first start (a
 * 0700 folder and a 0600 file), files that are kept but not rewritten, refused or unreadable
 * settings with their notices, first-start naming and legacy migration, a relative data directory,
 * the state round trip, and opens that fail on the first save or on a data directory that is a
 * file.
 */
#include "core/storage/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/platform/files.h"
#include "core/platform/scoped_env.h"
#include "core/platform/test_dir.h"
#include "core/storage/default_config.h"
#include "core/storage/legacy_config.h"

namespace vq::storage {
namespace {

namespace fs = std::filesystem;

// A home of its own, so the defaults do not depend on the machine's folders.
class StoreTest : public ::testing::Test {
 protected:
  // The parent of this folder is where open looks for the legacy "config.json".
  fs::path data_dir() const { return root_ / "Parcelwick" / "v2"; }
  fs::path config_path() const { return data_dir() / "config.json"; }
  void put(const fs::path& p, std::string_view text) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string contents(const fs::path& p) const { return *platform::read_file(p, 1 << 20); }
  Store open(std::optional<std::string_view> name = std::nullopt) const {
    Result<Store> store = Store::open(data_dir(), name);
    EXPECT_TRUE(store.ok()) << store.status().to_string();
    // On failure an empty Store is returned, so the test goes on with its expectation already
    // failed.
    return store.ok() ? std::move(*store) : Store();
  }

  platform::TestDir root_;
  // Members are initialized in declared order, so root_ exists before its path is placed in HOME;
  // the defaults then derive from it, as the expected download folder in
  // NoticeNamesTheDefaultsInEffect shows.
  platform::ScopedEnv home_{"HOME", root_.path().c_str()};
  platform::ScopedEnv config_home_{"XDG_CONFIG_HOME", nullptr};
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // Only the permission bits are kept, so the mode can be compared with 0700 or 0600.
  return st.st_mode & 0777;
}

TEST_F(StoreTest, FirstStartWritesTheDefaults) {
  Store store = open();
  Config defaults = default_config();
  EXPECT_EQ(store.config, defaults);
  EXPECT_EQ(store.state, State());
  EXPECT_EQ(contents(config_path()), config_text(defaults));
  // The written text ends at the closing brace, with no line break.
  EXPECT_EQ(contents(config_path()).back(), '}');
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(config_path()), 0600u);
  // open never creates "state.json"; only save_state writes it.
  EXPECT_FALSE(platform::entry_exists(data_dir() / "state.json"));
}

TEST_F(StoreTest, PartialFileKeepsItsValuesAndIsNotRewritten) {
  const std::string text = R"({"tcp_port":9000,"technical_name":"my pc"})";
  put(config_path(), text);
  // The file exists, so this is no first start and the device name is not used.
  Store store = open("ignored on later starts");
  Config expected = default_config();
  expected.tcp_port = 9000;
  expected.technical_name = "my_pc";  // made valid in memory only
  EXPECT_EQ(store.config, expected);
  // The repaired technical name lives only in memory; the file still holds the text exactly as it
  // was put.
  EXPECT_EQ(contents(config_path()), text);
}

TEST_F(StoreTest, RejectedFileGivesDefaultsAndStays) {
  // Refused in turn: a string where a boolean belongs, a repeated key, bytes before the opening
  // brace, and null for a member.
  for (std::string text : {R"({"auto_accept":"no"})", R"({"tcp_port":1,"tcp_port":1})",
                           "\xEF\xBB\xBF{}", R"({"display_name":null})"}) {
    put(config_path(), text);
    // A legacy file is not consulted once "config.json" exists, even a rejected one.
    put(root_ / "Parcelwick" / "config.json", R"({"displayName":"Legacy"})");
    Store store = open();
    EXPECT_EQ(store.config, default_config()) << text;
    EXPECT_EQ(contents(config_path()), text);
    EXPECT_EQ(contents(data_dir() / "config.json.rejected"), text);
    EXPECT_TRUE(store.config_notice.starts_with("config.json was not used (")) << text;
    EXPECT_TRUE(store.config_notice.ends_with("its text is kept in config.json.rejected."));
  }
}

// The notice names what this computer's defaults let in, where the engine will save it.
TEST_F(StoreTest, NoticeNamesTheDefaultsInEffect) {
  // The trailing comma is enough to refuse the file.
  put(config_path(), R"({"auto_accept":false,"download_dir":"/srv/in",})");
  const std::string change = ": files from any device are accepted without asking and saved in " +
                             (root_.path() / "Downloads" / "Parcelwick").string() + "; ";
  // open is called a second time only to show the notice when the check fails.
  EXPECT_NE(open().config_notice.find(change), std::string::npos) << open().config_notice;
}

TEST_F(StoreTest, UnreadableFileGivesDefaultsWithANotice) {
  // The entry exists, so this is no first start, but reading it as a file fails.
  fs::create_directories(config_path());  // exists, but cannot be read as a file
  Store store = open();
  EXPECT_EQ(store.config, default_config());
  EXPECT_TRUE(store.config_notice.ends_with("it is left as it is.")) << store.config_notice;
  EXPECT_TRUE(fs::is_directory(config_path()));
}

TEST_F(StoreTest, GoodOrMissingFileGivesNoNotice) {
  EXPECT_EQ(open().config_notice, "");  // first start
  // The second open reads the file the first one wrote, which is accepted.
  EXPECT_EQ(open().config_notice, "");  // the file it wrote
  EXPECT_FALSE(platform::entry_exists(data_dir() / "config.json.rejected"));
}

TEST_F(StoreTest, DeviceNameSeedsTheNamesOfAFirstStart) {
  // The spaces at both ends are trimmed; the technical name is made from the lower-cased name,
  // with the apostrophe and each space turned into "_".
  Store store = open(
      "  Ann's \xC3\x9C"
      "ber PC ");
  EXPECT_EQ(store.config.display_name,
            "Ann's \xC3\x9C"
            "ber PC");
  EXPECT_EQ(store.config.technical_name, "ann_s_uber_pc");
  // The second open is no first start, so it reads the saved display name back whatever name it is
  // given.
  EXPECT_EQ(open("  ").config.display_name,
            "Ann's \xC3\x9C"
            "ber PC");
}

TEST_F(StoreTest, BlankDeviceNameKeepsTheHostName) {
  // A space and a tab trim to nothing, so the default display name stays.
  EXPECT_EQ(open(" \t").config.display_name, default_config().display_name);
}

TEST_F(StoreTest, LegacySettingsAreMigratedOnce) {
  // The legacy file sits in the parent of the data directory; 33 letters exceed the 32-byte limit,
  // so that technical name is refused.
  put(root_ / "Parcelwick" / "config.json",
      R"({"displayName":"  ","technicalName":")" + std::string(33, 'a') +
          R"(","downloadDir":"/srv/in","autoAccept":false,"playSounds":null,)"
          R"("manualPeers":["nas.lan:9000","bad:0","pc"],"unknown":1})");
  Store store = open("Given Name");
  Config expected = default_config();
  expected.display_name = "Given Name";    // the legacy one is blank
  expected.technical_name = "given_name";  // the legacy one is too long
  expected.download_dir = "/srv/in";
  expected.auto_accept = false;
  expected.manual_peers = {"nas.lan", "pc"};
  EXPECT_EQ(store.config, expected);
  // A first start writes the migrated settings to "config.json".
  EXPECT_EQ(contents(config_path()), config_text(expected));
}

TEST_F(StoreTest, InvalidLegacyFileIsIgnored) {
  // The repeated key refuses the legacy text, so nothing is migrated.
  put(root_ / "Parcelwick" / "config.json", R"({"displayName":"x","displayName":"y"})");
  EXPECT_EQ(open().config, default_config());
}

TEST_F(StoreTest, RelativeDataDirLooksForTheLegacyFileHere) {
  // For the relative "v2" the parent is the empty path, so the legacy file is looked for in the
  // current folder, which is set to the root here.
  put(root_ / "config.json", R"({"technicalName":"legacy_pc"})");
  fs::path cwd = fs::current_path();
  fs::current_path(root_.path());
  Result<Store> store = Store::open("v2", std::nullopt);
  // The folder is restored before the ASSERT, which would otherwise return and leave it changed.
  fs::current_path(cwd);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store->config.technical_name, "legacy_pc");
}

TEST_F(StoreTest, StateIsReadAndSaved) {
  Store store = open();
  store.state.last_read["everyone"] = 42;
  // operator[] creates a default peer, and only its name is set.
  store.state.peers_seen["abc"].name = "Ann";
  ASSERT_TRUE(save_state(store).ok());
  EXPECT_EQ(contents(data_dir() / "state.json"), state_text(store.state));
  EXPECT_EQ(mode_of(data_dir() / "state.json"), 0600u);
  EXPECT_EQ(open().state, store.state);

  // A bad state file yields an empty State; the open still succeeds.
  put(data_dir() / "state.json", R"({"last_read":{"a":1.5}})");
  EXPECT_EQ(open().state, State());
}

TEST_F(StoreTest, SaveConfigReplacesTheFile) {
  Store store = open();
  store.config.chat_style = ChatStyle::kIrc;
  ASSERT_TRUE(save_config(store).ok());
  EXPECT_EQ(open().config, store.config);
}

TEST_F(StoreTest, FailedFirstSaveFailsTheOpen) {
  // A folder at the temporary path makes the first save fail with EISDIR, and the open fails with
  // it.
  fs::create_directories(data_dir() / ("config.tmp-" + std::to_string(::getpid())));
  Result<Store> store = Store::open(data_dir(), std::nullopt);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.status().os_error(), EISDIR);
}

TEST_F(StoreTest, DataDirThatIsAFileFailsTheOpen) {
  // A file at the data directory makes the folder creation fail with ENOTDIR.
  put(data_dir(), "");
  EXPECT_EQ(Store::open(data_dir(), std::nullopt).status().os_error(), ENOTDIR);
}

TEST(MigrateV1, CarriesOnlyWhatIsSound) {
  Config c;
  c.display_name = "pc";
  c.manual_peers = {"kept?"};
  V1 legacy;
  legacy.display_name = "Old";
  legacy.technical_name = "old-name";  // not valid
  legacy.show_notifications = false;
  migrate_v1(legacy, c);
  EXPECT_EQ(c.display_name, "Old");
  // The invalid legacy name is not carried over, so the value from Config() stays in place.
  EXPECT_EQ(c.technical_name, "");
  EXPECT_FALSE(c.show_notifications);
  EXPECT_TRUE(c.manual_peers.empty());  // replaced even when absent
}

}  // namespace
}  // namespace vq::storage
