// The vq program beside real parcelwick-service processes: the engine of vq's own process
// and the service link both reach another device's service, and a service that stops in the
// middle of a send is reported.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/vq_world.h"
#include "core/platform/scoped_env.h"
#include "ipc/service_client.h"
#include "service/test_process.h"
#include "service/test_run.h"

namespace vq::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

// Alpha, on the world's data directory, runs vq and knows bravo by address; bravo's service
// runs from the start, and the test follows it through a client of its own.
class VqWithServices : public testing::VqWorld {
 protected:
  VqWithServices() : runtime_env_("XDG_RUNTIME_DIR", (root_ / "runtime").c_str()) {}

  // Prepares bravo and starts its service, then prepares alpha to dial it.
  void start_bravo(bool auto_accept = true) {
    std::uint16_t port = prepare_data_dir(bravo_dir_, "bravo", {}, auto_accept);
    bravo_ = start_service(bravo_dir_);
    Result<ipc::ServiceConnection> c =
        service::testing::run(io_, ipc::connect_service(bravo_dir_, api::Role::kCli));
    ASSERT_TRUE(c.ok()) << c.status().to_string();
    bravo_link_.emplace(*std::move(c));
    prepare_data_dir(data_dir(), "alpha", {"127.0.0.1:" + std::to_string(port)});
  }

  std::unique_ptr<service::testing::TestProcess> start_service(const fs::path& data_dir) {
    const std::string log = data_dir.filename().string() + "-service.log";
    auto process =
        std::make_unique<service::testing::TestProcess>(VQ_SERVICE_EXE, env(data_dir), root_ / log);
    EXPECT_TRUE(
        service::testing::wait_for_entry(root_ / "runtime", ipc::pipe_name(data_dir), *process))
        << service::testing::file_text(root_ / log);
    return process;
  }

  // Runs vq on alpha with `args` while following bravo's events: each goes to `watch`, which
  // says when the test has seen what it waits for. Returns once vq has ended and `watch` is
  // satisfied.
  Ran vq_watching_bravo(std::vector<std::string> args,
                        const std::function<bool(const api::Event&)>& watch) {
    Ran ran;
    std::atomic<bool> ended = false;
    bool seen = false;
    std::thread child([&] {
      ran = vq(std::move(args));
      ended = true;
      asio::post(io_, [] {});  // wakes the loop below
    });
    service::testing::run_until(io_, [&] {
      while (std::optional<ipc::ClientEvent> e = bravo_link_->events.try_recv()) {
        const auto* event = std::get_if<api::Event>(&e->value);
        if (event != nullptr && !seen) seen = watch(*event);
      }
      return ended && seen;
    });
    child.join();
    return ran;
  }

  // The text of every file in bravo's download folder whose name ends with `name`.
  std::vector<std::string> received(const std::string& name) const {
    std::vector<std::string> texts;
    for (const fs::directory_entry& e :
         fs::directory_iterator(bravo_dir_.string() + "-downloads")) {
      if (e.path().filename().string().ends_with(name)) {
        texts.push_back(service::testing::file_text(e.path()));
      }
    }
    return texts;
  }

  // Says and sends to bravo; every check of what vq wrote and what bravo got.
  void say_and_send() {
    Ran said = vq_watching_bravo({"say", "bravo", "hello", "bravo"}, [](const api::Event& e) {
      const auto* entry = std::get_if<api::Event::Entry>(&e.value);
      return entry != nullptr && entry->entry.text == "hello bravo" &&
             entry->entry.sender_name == "alpha";
    });
    EXPECT_EQ(said.out, "");
    EXPECT_EQ(said.err, "");
    EXPECT_EQ(said.code, 0);

    const fs::path source = root_ / "notes.txt";
    std::ofstream(source) << "twelve bytes";
    Ran sent = vq({"send", "bravo", source.string()});
    EXPECT_EQ(sent.out, "");
    EXPECT_EQ(sent.code, 0);
    // Standard error is a pipe: whole lines, no controls.
    EXPECT_EQ(sent.err.find_first_of("\r\x1b"), std::string::npos) << sent.err;
    const std::string done = "\xE2\x9C\x93 Sent notes.txt to bravo (12 B)\n";
    ASSERT_TRUE(sent.err.ends_with(done)) << sent.err;
    // Before the outcome, only progress lines of this transfer.
    std::istringstream progress(sent.err.substr(0, sent.err.size() - done.size()));
    const std::string start = "\xE2\xAC\x86 notes.txt \xE2\x86\x92 bravo  ";
    std::size_t lines = 0;
    for (std::string line; std::getline(progress, line); ++lines) {
      EXPECT_TRUE(line.starts_with(start)) << sent.err;
    }
    EXPECT_GE(lines, 1u) << sent.err;
    EXPECT_EQ(received("notes.txt"), std::vector<std::string>{"twelve bytes"});
  }

  const fs::path bravo_dir_ = root_ / "bravo";
  platform::ScopedEnv runtime_env_;  // for this test's own client of bravo
  asio::io_context io_;
  std::unique_ptr<service::testing::TestProcess> bravo_;
  std::optional<ipc::ServiceConnection> bravo_link_;
};

TEST_F(VqWithServices, StandaloneEngineSaysAndSendsToAService) {
  start_bravo();
  say_and_send();
  // vq's own engine ran here: it took the data directory's lock and let it go again.
  EXPECT_TRUE(fs::exists(data_dir() / "vq.lock"));
}

TEST_F(VqWithServices, ServiceModeSaysAndSendsThroughAlphasService) {
  start_bravo();
  auto alpha = start_service(data_dir());
  // Alpha's service dials bravo on its own time; peers lists what it has met by then.
  Result<ipc::ServiceConnection> alpha_link =
      service::testing::run(io_, ipc::connect_service(data_dir(), api::Role::kCli));
  ASSERT_TRUE(alpha_link.ok()) << alpha_link.status().to_string();
  auto has_bravo = [](const std::vector<api::PeerInfo>& peers) {
    return std::any_of(peers.begin(), peers.end(),
                       [](const api::PeerInfo& p) { return p.name == "bravo" && p.online; });
  };
  bool met = has_bravo(alpha_link->snapshot.peers);
  service::testing::run_until(io_, [&] {
    while (std::optional<ipc::ClientEvent> e = alpha_link->events.try_recv()) {
      const auto* event = std::get_if<api::Event>(&e->value);
      const auto* list = event ? std::get_if<api::Event::Peers>(&event->value) : nullptr;
      if (list != nullptr && has_bravo(list->peers)) met = true;
    }
    return met;
  });
  Ran peers = vq({"peers"});
  EXPECT_TRUE(peers.out.find(" bravo ") != std::string::npos) << peers.out;
  EXPECT_EQ(peers.code, 0);
  // An engine of vq's own would have found the lock held and failed; these go through the
  // service.
  say_and_send();
}

// Bravo asks its user, so the send waits; alpha's service stops meanwhile.
TEST_F(VqWithServices, SendLosesItsService) {
  start_bravo(false);
  auto alpha = start_service(data_dir());
  const fs::path source = root_ / "notes.txt";
  std::ofstream(source) << "twelve bytes";
  Ran sent = vq_watching_bravo({"send", "bravo", source.string()}, [&](const api::Event& e) {
    if (!std::holds_alternative<api::Event::Offer>(e.value)) return false;
    alpha->send_signal(SIGTERM);
    return true;
  });
  // The last line said what it waited for; no blank line before the loss on a pipe.
  EXPECT_TRUE(
      sent.err.ends_with(" waiting for the other side to accept\nvq: the service went away\n"))
      << sent.err;
  EXPECT_EQ(sent.out, "");
  EXPECT_EQ(sent.code, 1);
  EXPECT_EQ(alpha->wait(), 0);
}

}  // namespace
}  // namespace vq::cli
