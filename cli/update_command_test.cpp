// vq update against feeds on loopback: manifests and packages made by the test and signed with
// the minisign tool, a real parcelwick-service installed in a folder of the test's, and the
// same programs built as a newer release (99.0.0) to update to.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/vq_world.h"
#include "core/platform/scoped_env.h"
#include "ipc/service_client.h"
#include "service/test_process.h"
#include "service/test_run.h"
#include "service/update/test_feed.h"

namespace vq::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using update::testing::ManifestFields;
using update::testing::TestFeed;

constexpr std::string_view kRunning = "2.0.0-alpha.8";
constexpr std::string_view kNotes = "  Faster transfers.\n  Fewer surprises.\n";
constexpr int kUpdateLimitSeconds = 180;

// The programs a package holds: the newer release, or the same ones as installed.
enum class Programs { kNext, kSame };

class UpdateCommandTest : public testing::VqWorld {
 protected:
  UpdateCommandTest()
      : runtime_env_("XDG_RUNTIME_DIR", (root_ / "runtime").c_str()), feed_(make_dir("feed")) {
    prepare_data_dir(data_dir(), "alpha");
    install_copies(VQ_EXE, VQ_SERVICE_EXE, make_dir("app"));
    set_source("file://" + (feed_.dir() / "manifest.json").string());
  }
  ~UpdateCommandTest() override {
    if (service_ && !service_->ended()) {
      vq({"service", "stop"});
      service_->wait();
    }
  }

  fs::path make_dir(const std::string& name) const {
    fs::create_directories(root_ / name);
    return root_ / name;
  }

  // Copies of `vq` and `service` in `dir`, without their debug information, which only makes
  // packages large.
  static void install_copies(const fs::path& vq, const fs::path& service, const fs::path& dir) {
    update::testing::run_tool(
        {"/usr/bin/strip", "--strip-debug", "-o", (dir / "vq").string(), vq.string()});
    update::testing::run_tool({"/usr/bin/strip", "--strip-debug", "-o",
                               (dir / "parcelwick-service").string(), service.string()});
  }

  void set_source(const std::string& feed) const {
    std::ofstream(data_dir() / "update-source.json")
        << "{\"feed\":\"" << feed << "\",\"public_key\":\"" << feed_.public_key() << "\"}";
  }

  // A feed whose manifest offers `fields` and a package of `programs`, reached through `base`
  // ("file://{feed}/" unless given).
  void offer(const ManifestFields& fields, Programs programs, std::string base = "",
             const std::string& sha256 = "") {
    if (base.empty()) base = "file://" + feed_.dir().string() + "/";
    const fs::path made = package(programs);
    feed_.write_manifest(fields, made, base + made.filename().string(), sha256);
  }

  // The signed package of `programs` in the feed, made on first use: packing and signing
  // programs of megabytes is most of what these tests cost.
  fs::path package(Programs programs) {
    std::optional<fs::path>& made = packages_[static_cast<int>(programs)];
    if (made) return *made;
    fs::path from = root_ / "app";  // the installed programs, as they are before any update
    if (programs == Programs::kNext) {
      from = make_dir("next");
      install_copies(VQ_NEXT_DIR "/vq", VQ_NEXT_DIR "/parcelwick-service", from);
    }
    made = feed_.make_package(programs == Programs::kNext ? "next.tar" : "same.tar", from / "vq",
                              from / "parcelwick-service");
    return *made;
  }

  // Starts the installed service and waits until it answers.
  void start_service() {
    service_ = std::make_unique<service::testing::TestProcess>(
        (root_ / "app" / "parcelwick-service").string(), env(data_dir()), root_ / "service.log");
    wait_for_service();
  }

  void wait_for_service() {
    ASSERT_TRUE(
        service::testing::wait_for_entry(root_ / "runtime", ipc::pipe_name(data_dir()), *service_))
        << service::testing::file_text(root_ / "service.log");
  }

  // vq update downloads, checks and unpacks a package of both programs, hundreds of megabytes
  // under the sanitizers: on a busy machine that outlasts the usual limit without any hang.
  Ran installed_vq(std::vector<std::string> args) const {
    args.insert(args.begin(), (root_ / "app" / "vq").string());
    return testing::run_process(args, env(data_dir()), nullptr, testing::ErrTo::kPipe,
                                kUpdateLimitSeconds);
  }

  // The version the running service reports.
  std::string service_version() {
    Result<ipc::ServiceConnection> link =
        service::testing::run(io_, ipc::connect_service(data_dir(), api::Role::kCli));
    return link.ok() ? link->snapshot.version : link.status().to_string();
  }

  // Whether libcurl is mapped into the running service.
  bool service_has_libcurl() const {
    std::string maps =
        update::testing::text_of("/proc/" + std::to_string(service_->pid()) + "/maps");
    EXPECT_FALSE(maps.empty());
    return maps.find("/libcurl") != std::string::npos;
  }

  // The installed programs are the ones of the start, the service that runs among them.
  void expect_unchanged() {
    EXPECT_EQ(installed_vq({"--version"}).out, "vq " + std::string(kRunning) + "\n");
    EXPECT_EQ(service_version(), kRunning);
    EXPECT_FALSE(fs::exists(root_ / "app" / "vq.old"));
    EXPECT_FALSE(fs::exists(root_ / "app" / ".parcelwick-update"));
  }

  platform::ScopedEnv runtime_env_;
  TestFeed feed_;
  std::optional<fs::path> packages_[2];  // by Programs
  std::unique_ptr<service::testing::TestProcess> service_;
  asio::io_context io_;
};

TEST_F(UpdateCommandTest, ANewerReleaseIsFoundInstalledAndRunsAfterTheRestart) {
  update::testing::FileServer server(feed_.dir());
  set_source(server.base_url() + "manifest.json");
  offer(ManifestFields{"99.0.0"}, Programs::kNext, server.base_url());
  start_service();
  // A service loads libcurl only once it looks for an update.
  EXPECT_FALSE(service_has_libcurl());

  Ran check = installed_vq({"update", "--check"});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_TRUE(service_has_libcurl());
  EXPECT_EQ(check.out, "Parcelwick 99.0.0 is available (you have " + std::string(kRunning) +
                           ").\n" + std::string(kNotes) + "Run `vq update` to install it.\n");

  Ran updated = installed_vq({"update"});
  EXPECT_EQ(updated.code, 0) << updated.err;
  EXPECT_EQ(updated.out, "Parcelwick 99.0.0 is available (you have " + std::string(kRunning) +
                             ").\n" + std::string(kNotes) + "Updated to Parcelwick 99.0.0.\n");
  EXPECT_NE(updated.err.find("\rDownloading… 100%"), std::string::npos) << updated.err;
  EXPECT_TRUE(updated.err.ends_with("\rInstalling…       \n")) << updated.err;

  // The same process now runs the new service.
  wait_for_service();
  EXPECT_EQ(service_version(), "99.0.0");
  EXPECT_EQ(installed_vq({"--version"}).out, "vq 99.0.0\n");
  Ran previous = testing::run_process({(root_ / "app" / "vq.old").string(), "--version"}, {});
  EXPECT_EQ(previous.out, "vq " + std::string(kRunning) + "\n");
  EXPECT_FALSE(fs::exists(root_ / "app" / ".parcelwick-update"));
  EXPECT_EQ(installed_vq({"update", "--check"}).out, "Parcelwick 99.0.0 is up to date.\n");
}

TEST_F(UpdateCommandTest, FeedsThatCannotBeTrustedAreRefusedAndTheOldProgramsRun) {
  start_service();
  struct Case {
    std::string name;
    std::function<void()> make_feed;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string file_feed = "file://" + (feed_.dir() / "manifest.json").string();
  const Case cases[] = {
      {"no source",
       [&] { fs::remove(data_dir() / "update-source.json"); },
       {"update", "--check"},
       "No update source is configured. Set \"feed\" and \"public_key\" in " +
           (data_dir() / "update-source.json").string() + "."},
      {"bad signature",
       [&] {
         set_source(file_feed);
         offer(ManifestFields{"99.0.0"}, Programs::kNext);
         std::string text = update::testing::text_of(feed_.dir() / "manifest.json");
         text.replace(text.find("Faster"), 6, "Slower");
         std::ofstream(feed_.dir() / "manifest.json") << text;
       },
       {"update"},
       "the update manifest failed its signature check: signature does not match"},
      {"expired",
       [&] {
         offer(ManifestFields{"99.0.0", "notes", 1'700'000'000'000}, Programs::kNext);
       },
       {"update"},
       "the update manifest expired on 2023-11-14 22:13 UTC"},
      {"downgrade",
       [&] { offer(ManifestFields{"1.0.0"}, Programs::kNext); },
       {"update"},
       "the update feed offers 1.0.0, older than the running " + std::string(kRunning) +
           ": refused"},
      {"wrong digest",
       [&] { offer(ManifestFields{"99.0.0"}, Programs::kNext, "", std::string(64, 'a')); },
       {"update"},
       "the package's SHA-256 digest does not match the manifest"},
      {"failed version check",
       [&] { offer(ManifestFields{"99.0.0"}, Programs::kSame); },
       {"update"},
       "the new parcelwick-service reports \"parcelwick-service " + std::string(kRunning) +
           "\" instead of 99.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make_feed();
    Ran ran = installed_vq(c.args);
    EXPECT_EQ(ran.code, 1);
    EXPECT_TRUE(ran.err.ends_with("vq: " + c.error + "\n")) << ran.err;
    expect_unchanged();
  }
}

}  // namespace
}  // namespace vq::cli
