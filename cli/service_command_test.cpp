// vq service start|stop|status|install|uninstall as a user runs them: the real vq starting
// and stopping a real parcelwick-service, and the autostart entry it writes.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/terminal_text.h"
#include "cli/vq_world.h"
#include "core/platform/desktop_entry.h"
#include "core/platform/scoped_env.h"
#include "core/storage/instance_lock.h"
#include "ipc/service_client.h"
#include "service/test_process.h"
#include "service/test_run.h"

namespace vq::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServiceCommandTest : public testing::VqWorld {
 protected:
  ServiceCommandTest() : runtime_env_("XDG_RUNTIME_DIR", (root_ / "runtime").c_str()) {
    prepare_data_dir(data_dir(), "alpha");
  }
  ~ServiceCommandTest() override {
    // Whatever a test left running goes: services started by vq are not the test's children.
    if (fs::exists(service_socket(data_dir()))) vq({"service", "stop"});
    EXPECT_TRUE(service::testing::wait_until_unlocked(data_dir()));
  }

  // Runs the vq found at `program` (a copy elsewhere) with `args`.
  Ran vq_at(const fs::path& program, std::vector<std::string> args) const {
    args.insert(args.begin(), program.string());
    return testing::run_process(args, env(data_dir()));
  }

  // A copy of vq, and of the service unless `with_service` is false, in the folder `name`.
  fs::path install_copy(const std::string& name, bool with_service = true) const {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    fs::copy_file(VQ_EXE, dir / "vq");
    if (with_service) fs::copy_file(VQ_SERVICE_EXE, dir / "parcelwick-service");
    return dir / "vq";
  }

  fs::path autostart_entry() const { return root_ / "config" / "autostart" / "parcelwick.desktop"; }

  // The entry for the service at `service`, as it must be written.
  std::string expected_entry(const fs::path& service) const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Parcelwick\n"
           "Comment=Chat and files between your devices, in the background\n"
           "Exec=" +
           *platform::desktop_exec_value(service.native()) +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n";
  }

  // `err` without the notice of the engine taking another TCP port than the default one:
  // settings set aside give the default port, which a test running beside may hold.
  static std::string without_default_port_busy(const std::string& err) {
    if (!err.starts_with("TCP port 47821 is busy; using ")) return err;
    return err.substr(err.find('\n') + 1);
  }

  platform::ScopedEnv runtime_env_;  // for this test's own client of the service
  asio::io_context io_;
};

TEST_F(ServiceCommandTest, StartStatusStop) {
  Ran status = vq({"service", "status"});
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.out, "not running\nstart at login: no\n");
  EXPECT_EQ(status.err, "");

  Ran start = vq({"service", "start"});
  EXPECT_EQ(start.code, 0) << start.err;
  EXPECT_EQ(start.out, "started\n");
  // Started means answering: the next command finds it at once.
  EXPECT_EQ(vq({"service", "status"}).out.substr(0, 9), "running: ");
  Ran again = vq({"service", "start"});
  EXPECT_EQ(again.out, "already running\n");
  EXPECT_EQ(again.code, 0);

  Result<ipc::ServiceConnection> link =
      service::testing::run(io_, ipc::connect_service(data_dir(), api::Role::kCli));
  ASSERT_TRUE(link.ok()) << link.status().to_string();
  status = vq({"service", "status"});
  EXPECT_EQ(status.code, 0);
  // The port the engine holds: the free one chosen for it may be taken by a test running beside
  // this one before the engine binds it, and the engine then takes another.
  EXPECT_EQ(status.out, "running: alpha (alpha) · id " + link->snapshot.fingerprint + " · TCP " +
                            std::to_string(link->snapshot.tcp_port) +
                            " · 0 online\nstart at login: no\n");

  Ran stop = vq({"service", "stop"});
  EXPECT_EQ(stop.code, 0);
  EXPECT_EQ(stop.out, "stopped\n");
  EXPECT_TRUE(service::testing::wait_until_unlocked(data_dir()));
  stop = vq({"service", "stop"});
  EXPECT_EQ(stop.out, "not running\n");
  EXPECT_EQ(stop.code, 0);
}

// A config.json that cannot be used leaves every setting at its default, automatic acceptance
// among them. A service started by vq writes to nothing, so whoever starts it, asks for its
// status or connects to it is told instead.
TEST_F(ServiceCommandTest, SettingsSetAsideAreToldToWhoeverStartsOrAsks) {
  const std::string in_effect =
      "); the default settings are in effect until it is mended and the engine starts again";
  const std::string kept = "; its text is kept in config.json.rejected.\n";
  struct Case {
    std::string config;  // the text of config.json
    std::string reason;  // why it was set aside, as the notice gives it on standard error
    std::string change;  // what the defaults change, as the notice names it
  };
  const Case cases[] = {
      {R"({"display_name":"alpha","auto_accept":false,})", "trailing comma",
       ": files from any device are accepted without asking and saved in " +
           (root_ / "home" / "Downloads" / "Parcelwick").string()},
      // The file's own words come back in the reason, made harmless for a terminal.
      {R"({"chat_style":"\u001b]0;owned\u0007"})",
       "unknown variant `\xEF\xBF\xBD]0;owned\xEF\xBF\xBD`, expected `slack` or `irc`", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    std::ofstream(data_dir() / "config.json", std::ios::trunc) << c.config;
    const std::string notice =
        "config.json was not used (" + c.reason + in_effect + c.change + kept;

    Ran start = vq({"service", "start"});
    EXPECT_EQ(start.code, 0) << start.err;
    EXPECT_EQ(start.out, "started\n");
    EXPECT_EQ(without_default_port_busy(start.err), notice);
    Ran again = vq({"service", "start"});
    EXPECT_EQ(again.out, "already running\n");
    EXPECT_EQ(without_default_port_busy(again.err), notice);
    Ran status = vq({"service", "status"});
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(status.out.starts_with("running: ") &&
                status.out.ends_with(" online\nstart at login: no\n"))
        << status.out;
    EXPECT_EQ(without_default_port_busy(status.err), notice);

    // Any client holds the notice, as the service wrote it, once it is connected.
    Result<ipc::ServiceConnection> link =
        service::testing::run(io_, ipc::connect_service(data_dir(), api::Role::kCli));
    ASSERT_TRUE(link.ok()) << link.status().to_string();
    EXPECT_TRUE(link->snapshot.config.auto_accept);
    std::vector<std::string> told;
    while (std::optional<ipc::ClientEvent> item = link->events.try_recv()) {
      const auto* event = std::get_if<api::Event>(&item->value);
      const auto* log = event != nullptr ? std::get_if<api::Event::Log>(&event->value) : nullptr;
      if (log != nullptr && !log->message.starts_with("TCP port ")) told.push_back(log->message);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(terminal_safe(told[0]) + "\n", notice);

    EXPECT_EQ(vq({"service", "stop"}).out, "stopped\n");
    EXPECT_TRUE(service::testing::wait_until_unlocked(data_dir()));
  }
}

// The device's own name is read from config.json, which anything may have written: vq service
// status shows it as it shows every other device's name, with no control reaching the terminal.
TEST_F(ServiceCommandTest, StatusShowsItsOwnNameMadeSafe) {
  Result<storage::Store> store = storage::Store::open(data_dir(), std::nullopt);
  ASSERT_TRUE(store.ok()) << store.status().to_string();
  store->config.display_name =
      "\x1b]0;owned\x07"
      "alpha\xC2\x9B"
      "2J";
  ASSERT_TRUE(storage::save_config(*store).ok());
  ASSERT_EQ(vq({"service", "start"}).code, 0);
  Ran status = vq({"service", "status"});
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(
      status.out.starts_with("running: \xEF\xBF\xBD]0;owned\xEF\xBF\xBD"
                             "alpha\xEF\xBF\xBD"
                             "2J (alpha) · id "))
      << status.out;
}

TEST_F(ServiceCommandTest, InstallStartsAtLoginAndUninstallUndoesIt) {
  const fs::path service = fs::canonical(VQ_SERVICE_EXE);
  Ran install = vq({"service", "install"});
  EXPECT_EQ(install.code, 0) << install.err;
  EXPECT_EQ(install.out, "Parcelwick now starts at login (" + service.string() + ")\n");
  EXPECT_EQ(text_of(autostart_entry()), expected_entry(service));
  EXPECT_EQ(vq({"service", "status"}).out.substr(0, 9), "running: ");
  EXPECT_TRUE(vq({"service", "status"}).out.ends_with("start at login: yes\n"));
  // Again while it runs: the entry is written anew, no second service starts.
  EXPECT_EQ(vq({"service", "install"}).out, install.out);

  Ran uninstall = vq({"service", "uninstall"});
  EXPECT_EQ(uninstall.code, 0) << uninstall.err;
  EXPECT_EQ(uninstall.out, "Parcelwick no longer starts at login\n");
  EXPECT_FALSE(fs::exists(autostart_entry()));
  EXPECT_TRUE(service::testing::wait_until_unlocked(data_dir()));
  // Nothing to undo is no error.
  EXPECT_EQ(vq({"service", "uninstall"}).out, "Parcelwick no longer starts at login\n");
  EXPECT_EQ(vq({"service", "status"}).out, "not running\nstart at login: no\n");
}

TEST_F(ServiceCommandTest, AnOddFolderCannotChangeWhatRunsAtLogin) {
  const fs::path vq_copy = install_copy("My \"odd\" $HOME `apps` 100% \\ it's");
  const fs::path service = fs::canonical(vq_copy.parent_path() / "parcelwick-service");
  Ran install = vq_at(vq_copy, {"service", "install"});
  EXPECT_EQ(install.code, 0) << install.err;
  EXPECT_EQ(install.out, "Parcelwick now starts at login (" + service.string() + ")\n");
  EXPECT_EQ(text_of(autostart_entry()), expected_entry(service));

  // GLib, as desktop sessions read autostart entries, finds exactly that one program.
  const fs::path script = root_ / "read.py";
  std::ofstream(script)
      << "import sys\n"
         "from gi.repository import GLib\n"
         "k = GLib.KeyFile()\n"
         "k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
         "ok, argv = GLib.shell_parse_argv(k.get_string('Desktop Entry', 'Exec'))\n"
         "sys.stdout.write('|'.join(a.replace('%%', '%') for a in argv))\n";
  Ran read = testing::run_process({"/usr/bin/python3", script.string(), autostart_entry().string()},
                                  {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out, service.string());

  EXPECT_EQ(vq_at(vq_copy, {"service", "uninstall"}).code, 0);
}

TEST_F(ServiceCommandTest, AMissingServiceIsReportedBeforeAnythingChanges) {
  const fs::path lonely = install_copy("lonely", false);
  for (const char* word : {"install", "start"}) {
    Ran ran = vq_at(lonely, {"service", word});
    EXPECT_EQ(ran.code, 1) << word;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "vq: parcelwick-service was not found next to vq\n");
  }
  EXPECT_FALSE(fs::exists(autostart_entry()));
}

// A service that cannot take its data directory ends at once; vq says so rather than
// "started".
TEST_F(ServiceCommandTest, AServiceThatDoesNotAnswerIsNotReportedStarted) {
  Result<platform::Fd> held = storage::take_instance_lock(data_dir());
  ASSERT_TRUE(held.ok()) << held.status().to_string();
  Ran start = vq({"service", "start"});
  EXPECT_EQ(start.out, "");
  EXPECT_EQ(start.err, "vq: parcelwick-service was started but is not answering\n");
  EXPECT_EQ(start.code, 1);
}

TEST_F(ServiceCommandTest, AnUnknownWordIsAUsageError) {
  for (const char* word : {"Start", "restart", ""}) {
    Ran ran = vq({"service", word});
    EXPECT_EQ(ran.code, 2) << word;
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(ran.err.starts_with("vq — Parcelwick in the terminal\n")) << ran.err;
  }
}

}  // namespace
}  // namespace vq::cli
