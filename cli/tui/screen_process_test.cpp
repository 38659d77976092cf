// The interactive screen end to end: vq in a tmux pane, on alpha's data directory, beside real
// parcelwick-service processes for alpha and for bravo, a second device that the test drives
// through a link of its own. After every way out the terminal must be as vq found it.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/tui/tmux_pane.h"
#include "cli/tui/wrap.h"
#include "cli/vq_world.h"
#include "core/platform/scoped_env.h"
#include "ipc/service_client.h"
#include "service/test_process.h"
#include "service/test_run.h"

namespace vq::tui {
namespace {

namespace fs = std::filesystem;
using testing::TmuxPane;

// A sanitizer build's own handler reports a fault and exits with an error instead of the
// signal.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Screen : public cli::testing::VqWorld {
 protected:
  Screen() : runtime_env_("XDG_RUNTIME_DIR", (root_ / "runtime").c_str()) {}

  // Bravo's and alpha's services; alpha knows bravo by address and runs the screen. Alpha
  // asks before taking files unless `alpha_accepts`; so does bravo unless `bravo_accepts`.
  void start_devices(bool alpha_accepts = true, bool bravo_accepts = true) {
    const std::uint16_t port = prepare_data_dir(bravo_dir_, "bravo", {}, bravo_accepts);
    bravo_ = start_service(bravo_dir_);
    bravo_link_ = connect(bravo_dir_);
    prepare_data_dir(data_dir(), "alpha", {"127.0.0.1:" + std::to_string(port)}, alpha_accepts);
    alpha_ = start_service(data_dir());
    alpha_id_ = connect(data_dir()).snapshot.device_id;
  }

  std::unique_ptr<service::testing::TestProcess> start_service(const fs::path& dir) {
    const fs::path log = root_ / (dir.filename().string() + "-service.log");
    auto process = std::make_unique<service::testing::TestProcess>(VQ_SERVICE_EXE, env(dir), log);
    EXPECT_TRUE(service::testing::wait_for_entry(root_ / "runtime", ipc::pipe_name(dir), *process))
        << service::testing::file_text(log);
    return process;
  }

  ipc::ServiceConnection connect(const fs::path& dir) {
    Result<ipc::ServiceConnection> c =
        service::testing::run(io_, ipc::connect_service(dir, api::Role::kCli));
    if (!c.ok()) throw std::runtime_error(c.status().to_string());
    return *std::move(c);
  }

  // vq without arguments on alpha's data directory, in a pane of its own.
  std::unique_ptr<TmuxPane> open_screen(int width = 100, int height = 30) {
    return open_screen_on(data_dir(), width, height);
  }

  // vq without arguments on the data directory `data`, in a pane of its own.
  std::unique_ptr<TmuxPane> open_screen_on(const fs::path& data, int width = 100, int height = 30) {
    const fs::path dir = root_ / ("pane" + std::to_string(++panes_));
    fs::create_directory(dir);
    return std::make_unique<TmuxPane>(dir, env(data), VQ_EXE, std::vector<std::string>{}, width,
                                      height);
  }

  // Asks bravo's service.
  Result<api::Reply> bravo(api::Request request) {
    return service::testing::run(io_,
                                 ipc::service_request(bravo_link_->client, std::move(request)));
  }

  // Runs bravo's link until one of its events matches.
  void bravo_sees(const std::function<bool(const api::Event&)>& match) {
    bool seen = false;
    service::testing::run_until(io_, [&] {
      while (std::optional<ipc::ClientEvent> e = bravo_link_->events.try_recv()) {
        const auto* event = std::get_if<api::Event>(&e->value);
        if (event != nullptr && !seen) seen = match(*event);
      }
      return seen;
    });
  }

  // A file of `size` bytes in the test's folder.
  fs::path file(const std::string& name, std::size_t size) {
    const fs::path path = root_ / name;
    std::ofstream(path) << std::string(size, 'x');
    return path;
  }

  const fs::path bravo_dir_ = root_ / "bravo";
  platform::ScopedEnv runtime_env_;  // for the test's own links
  asio::io_context io_;
  std::unique_ptr<service::testing::TestProcess> bravo_;
  std::unique_ptr<service::testing::TestProcess> alpha_;
  std::optional<ipc::ServiceConnection> bravo_link_;
  std::string alpha_id_;
  int panes_ = 0;
};

// The quit texts and keys, each on a screen of its own; the first also shows the notice of an
// engine running in vq itself, which goes away by itself. The screens run at once, each with
// an engine on a data directory of its own, so the notice's life is waited out only once.
TEST_F(Screen, QuitsWithEachBindingAndGivesTheTerminalBack) {
  struct Way {
    std::vector<std::string> keys;
    std::string text;
  };
  const Way ways[] = {
      {{"C-c"}, ""}, {{"C-d"}, ""}, {{"Enter"}, "/quit"}, {{"Enter"}, "/q"}, {{"Enter"}, "/exit"}};
  std::vector<std::unique_ptr<TmuxPane>> panes;
  for (std::size_t i = 0; i < std::size(ways); ++i) {
    const fs::path data = root_ / ("data" + std::to_string(i));
    prepare_data_dir(data, "alpha");
    panes.push_back(open_screen_on(data));
  }
  EXPECT_TRUE(panes[0]->wait_drawn("No background service; running standalone until you quit."));
  EXPECT_TRUE(panes[0]->wait_gone("No background service"));
  for (std::size_t i = 0; i < std::size(ways); ++i) {
    const Way& way = ways[i];
    SCOPED_TRACE(way.keys[0] + " " + way.text);
    TmuxPane& pane = *panes[i];
    ASSERT_TRUE(pane.wait_for("· standalone "));
    EXPECT_EQ(pane.format("#{alternate_on}"), "1");
    pane.type(way.text);
    pane.keys(way.keys);
    EXPECT_EQ(pane.wait_exit(), 0);
    EXPECT_TRUE(pane.terminal_restored());
  }
}

// Settings set aside leave every one at its default, automatic acceptance among them: the
// screen says so as it starts, whether a service runs the engine (which writes to nothing when
// vq started it) or vq runs it itself, with the whole notice on an 80-column screen until a
// key is pressed.
TEST_F(Screen, SaysThatSettingsWereSetAside) {
  const std::string notice =
      "config.json was not used (trailing comma); the default settings are in effect until it is "
      "mended and the engine starts again: files from any device are accepted without asking "
      "and saved in " +
      (root_ / "home" / "Downloads" / "Parcelwick").string() +
      "; its text is kept in config.json.rejected.";
  std::vector<std::string_view> lines;
  wrap_text(notice, 72, lines);
  for (const bool served : {true, false}) {
    SCOPED_TRACE(served ? "service" : "standalone");
    const fs::path data = root_ / (served ? "served" : "alone");
    prepare_data_dir(data, "alpha");
    std::ofstream(data / "config.json", std::ios::trunc) << R"({"auto_accept":false,})";
    std::unique_ptr<service::testing::TestProcess> service;
    if (served) service = start_service(data);
    std::unique_ptr<TmuxPane> pane = open_screen_on(data, 80, 24);
    EXPECT_TRUE(pane->wait_for(served ? "· service " : "· standalone "));
    ASSERT_TRUE(pane->wait_for("┌ As Parcelwick started "));
    for (std::string_view line : lines) EXPECT_TRUE(pane->wait_for("│" + std::string(line)));
    pane->keys({"q"});
    EXPECT_TRUE(pane->wait_gone("As Parcelwick started"));
    pane->keys({"C-c"});
    EXPECT_EQ(pane->wait_exit(), 0);
    if (service) {
      service->send_signal(SIGTERM);
      EXPECT_EQ(service->wait(), 0);
    }
  }
}

TEST_F(Screen, ChatsBothWaysAndSwitchesConversations) {
  start_devices();
  std::unique_ptr<TmuxPane> pane = open_screen();
  ASSERT_TRUE(pane->wait_for("● bravo"));
  EXPECT_TRUE(pane->wait_for("# everyone  · 1 online"));
  EXPECT_TRUE(pane->wait_for("· service "));

  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("bravo  ● online"));
  pane->type("hello bravo");
  pane->keys({"Enter"});
  bravo_sees([](const api::Event& e) {
    const auto* entry = std::get_if<api::Event::Entry>(&e.value);
    return entry != nullptr && entry->entry.text == "hello bravo";
  });
  EXPECT_TRUE(pane->wait_for("you  hello bravo ✓"));

  api::Request hi{api::Request::SendMessage{alpha_id_, "hi alpha"}};
  ASSERT_TRUE(bravo(std::move(hi)).ok());
  EXPECT_TRUE(pane->wait_for("bravo  hi alpha"));

  pane->keys({"Up"});  // everyone
  ASSERT_TRUE(pane->wait_for("# everyone  · 1 online"));
  api::Request again{api::Request::SendMessage{alpha_id_, "while away"}};
  ASSERT_TRUE(bravo(std::move(again)).ok());
  EXPECT_TRUE(pane->wait_until(
      [](const std::string& s) {
        const std::size_t row = s.find("● bravo");
        return row != std::string::npos && s.find(" 1│", row) < s.find('\n', row);
      },
      "an unread count on bravo's row"));
  pane->keys({"Tab"});
  EXPECT_TRUE(pane->wait_for("bravo  while away"));
  pane->keys({"C-c"});
  EXPECT_EQ(pane->wait_exit(), 0);
  EXPECT_TRUE(pane->terminal_restored());
}

TEST_F(Screen, AcceptsAndDeclinesOffers) {
  start_devices(false);
  std::unique_ptr<TmuxPane> pane = open_screen();
  ASSERT_TRUE(pane->wait_for("● bravo"));
  api::Request first{api::Request::SendFiles{alpha_id_, {file("first.txt", 12).string()}}};
  ASSERT_TRUE(bravo(std::move(first)).ok());
  ASSERT_TRUE(pane->wait_for("⬇ bravo wants to send first.txt (12 B) — /accept or /decline"));
  pane->type("/accept");
  pane->keys({"Enter"});
  EXPECT_TRUE(pane->wait_gone("send first.txt (12 B)"));  // the offer's row, not the status
  pane->keys({"Down"});
  EXPECT_TRUE(pane->wait_for("first.txt · 12 B"));
  // named as saved
  EXPECT_TRUE(pane->wait_for("saved as"));

  api::Request second{api::Request::SendFiles{alpha_id_, {file("second.txt", 5).string()}}};
  ASSERT_TRUE(bravo(std::move(second)).ok());
  ASSERT_TRUE(pane->wait_for("⬇ bravo wants to send second.txt (5 B)"));
  pane->type("/decline");
  pane->keys({"Enter"});
  bravo_sees([](const api::Event& e) {
    const auto* t = std::get_if<api::Event::Transfer>(&e.value);
    return t != nullptr && t->transfer.label == "second.txt" &&
           t->transfer.state == api::TransferState::kRejected;
  });
  EXPECT_TRUE(pane->wait_gone("send second.txt (5 B)"));
  pane->type("/quit");
  pane->keys({"Enter"});
  EXPECT_EQ(pane->wait_exit(), 0);
  EXPECT_TRUE(pane->terminal_restored());
}

// A pasted path is attached and, with Enter, sent; bravo asks its user first, so the transfer
// shows on alpha's screen while it waits.
TEST_F(Screen, APastedPathIsSentAndItsProgressShown) {
  start_devices(true, false);
  std::unique_ptr<TmuxPane> pane = open_screen();
  ASSERT_TRUE(pane->wait_for("● bravo"));
  pane->keys({"Down"});
  ASSERT_TRUE(pane->wait_for("bravo  ● online"));
  const fs::path big = file("big file.bin", 3 * 1024 * 1024);
  pane->paste("'" + big.string() + "'");
  ASSERT_TRUE(pane->wait_for("Attached 1 item(s) — press Enter to send, Esc to remove"));
  EXPECT_TRUE(pane->wait_for("📎 big file.bin  (Enter sends · Esc removes)"));
  pane->keys({"Enter"});
  EXPECT_TRUE(pane->wait_for("⬆ big file.bin  ░░░░░░░░░░░░  waiting for accept…"));
  std::string tid;
  bravo_sees([&](const api::Event& e) {
    const auto* o = std::get_if<api::Event::Offer>(&e.value);
    if (o != nullptr) tid = o->offer.tid;
    return o != nullptr;
  });
  api::Request accept{api::Request::RespondOffer{tid, true}};
  ASSERT_TRUE(bravo(std::move(accept)).ok());
  EXPECT_TRUE(pane->wait_for("⬆ sent big file.bin · 3.0 MB"));
  EXPECT_TRUE(pane->wait_gone("waiting for accept"));

  // A paste holding the paste's own end mark stays text: nothing runs.
  pane->paste("x\x1b[201~/quit\r");
  EXPECT_TRUE(pane->wait_for("x\xEF\xBF\xBD[201~/quit\xEF\xBF\xBD"));
  EXPECT_EQ(pane->screen().find("program ended"), std::string::npos);
  pane->keys({"Escape"});
  EXPECT_TRUE(pane->wait_gone("[201~/quit"));
  pane->keys({"C-d"});
  EXPECT_EQ(pane->wait_exit(), 0);
  EXPECT_TRUE(pane->terminal_restored());
}

TEST_F(Screen, OverlaysAndResizing) {
  start_devices();
  std::unique_ptr<TmuxPane> pane = open_screen();
  ASSERT_TRUE(pane->wait_for("● bravo"));
  pane->type("/help");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("┌ Help ─"));
  EXPECT_TRUE(pane->wait_for("/autoaccept on|off"));
  EXPECT_EQ(pane->format("#{cursor_flag}"), "0");
  pane->keys({"q"});
  EXPECT_TRUE(pane->wait_gone("┌ Help ─"));
  EXPECT_EQ(pane->format("#{cursor_flag}"), "1");
  pane->type("/qr");
  pane->keys({"Enter"});
  ASSERT_TRUE(pane->wait_for("┌ Scan with your phone ─"));
  EXPECT_TRUE(pane->wait_for("parcelwick://add?id=" + alpha_id_));
  EXPECT_TRUE(pane->wait_for("████ ▄▄▄▄▄ █"));  // the top of a finder pattern
  pane->keys({"Escape"});
  EXPECT_TRUE(pane->wait_gone("Scan with your phone"));

  // Quickly through sizes down to one cell, then to one to check.
  const std::pair<int, int> sizes[] = {{1, 1},  {2, 1}, {1, 2},   {40, 10}, {3, 3},  {150, 50},
                                       {20, 5}, {1, 1}, {79, 23}, {12, 40}, {60, 15}};
  for (int round = 0; round < 3; ++round) {
    for (auto [w, h] : sizes) pane->resize(w, h);
  }
  pane->resize(60, 15);
  EXPECT_TRUE(pane->wait_until(
      [](const std::string& s) {
        std::vector<std::string> rows;
        for (std::size_t at = 0, next; at < s.size(); at = next + 1) {
          next = s.find('\n', at);
          if (next == std::string::npos) next = s.size();
          rows.push_back(s.substr(at, next - at));
        }
        if (rows.size() < 15 || !rows[0].starts_with("┌ Parcelwick ") ||
            !rows[14].starts_with("└")) {
          return false;
        }
        // Every row in between ends with the frame's right border.
        for (int y = 1; y < 14; ++y) {
          if (!rows[y].ends_with("│") && !rows[y].ends_with("┘│")) return false;
        }
        return rows[2].find("│● bravo") == 0 || rows[3].find("│● bravo") == 0;
      },
      "a whole frame at 60 x 15"));
  pane->keys({"C-c"});
  EXPECT_EQ(pane->wait_exit(), 0);
  EXPECT_TRUE(pane->terminal_restored());
}

TEST_F(Screen, SignalsEndItAndTheTerminalIsBack) {
  prepare_data_dir(data_dir(), "alpha");
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGSEGV}) {
    SCOPED_TRACE(signal);
    std::unique_ptr<TmuxPane> pane = open_screen(80, 24);
    ASSERT_TRUE(pane->wait_for("┌ Parcelwick "));
    ::kill(pane->program_pid(), signal);
    const std::optional<int> code = pane->wait_exit();
    EXPECT_TRUE(code == 128 + signal || (kSanitized && signal == SIGSEGV && code == 1))
        << "exit code " << code.value_or(-1);
    EXPECT_TRUE(pane->terminal_restored());
  }
}

TEST_F(Screen, SuspendsAndComesBack) {
  prepare_data_dir(data_dir(), "alpha");
  std::unique_ptr<TmuxPane> pane = open_screen(80, 24);
  ASSERT_TRUE(pane->wait_for("┌ Parcelwick "));
  pane->type("draft");
  ASSERT_TRUE(pane->wait_for("│draft"));
  pane->keys({"C-z"});
  EXPECT_TRUE(
      pane->wait_until([&](const std::string&) { return pane->format("#{alternate_on}") == "0"; },
                       "the main screen while stopped"));
  ::kill(pane->program_pid(), SIGCONT);
  EXPECT_TRUE(pane->wait_for("│draft"));
  EXPECT_EQ(pane->format("#{alternate_on}"), "1");
  pane->keys({"C-u", "C-d"});
  EXPECT_EQ(pane->wait_exit(), 0);
  EXPECT_TRUE(pane->terminal_restored());
}

TEST_F(Screen, EndsWhenTheServiceStops) {
  start_devices();
  std::unique_ptr<TmuxPane> pane = open_screen();
  ASSERT_TRUE(pane->wait_for("· service "));
  alpha_->send_signal(SIGTERM);
  EXPECT_EQ(pane->wait_exit(), 1);
  EXPECT_TRUE(pane->wait_for("vq: the Parcelwick service stopped"));
  EXPECT_TRUE(pane->terminal_restored());
}

}  // namespace
}  // namespace vq::tui
