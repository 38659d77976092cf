// The vq program as users run it: real processes in temporary folders, discovery off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/fake_service.h"
#include "cli/process_test_support.h"
#include "cli/vq_world.h"
#include "core/api/version.h"
#include "core/engine/test_wings.h"
#include "core/platform/files.h"
#include "core/storage/instance_lock.h"
#include "core/storage/state.h"

namespace vq::cli {
namespace {

using testing::Answer;
using testing::FakeService;
using testing::Ran;

using VqProcess = testing::VqWorld;

TEST_F(VqProcess, CommandWords) {
  const std::string usage = std::string(usage_text()) + "\n";
  const std::string version = "vq " + std::string(api::kVersion) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {{"--help"}, usage, "", 0},
      {{"help"}, usage, "", 0},
      {{"-h"}, usage, "", 0},
      {{"-V"}, version, "", 0},
      {{"--version"}, version, "", 0},
      {{""}, "", usage, 2},
      {{"HELP"}, "", usage, 2},
      {{"--help", "peers"}, "", usage, 2},
      {{"frobnicate"}, "", usage, 2},
      {{"peers", "--remove-unused", "x"}, "", usage, 2},
      {{"say", "ann"}, "", usage, 2},
      {{"send", "ann"}, "", usage, 2},
      {{"qr", "x"}, "", usage, 2},
      {{"\xFF"}, "", "", 101},  // no text form: nothing of vq's own is written
      {{"say", "ann", "caf\xC3"}, "", "", 101},
      // Standard input is /dev/null: the screen starts nothing without a terminal.
      {{}, "", "vq: the interactive screen needs a terminal\n", 1},
      {{"service", "status"}, "not running\nstart at login: no\n", "", 0},
      {{"service", "Start"}, "", usage, 2},
      {{"service", "start", "now"}, "", usage, 2},
      {{"update", "--check"},
       "",
       "vq: the Parcelwick service is not running (start it with `vq service start`)\n",
       1},
      {{"update", "--check", "x"}, "", usage, 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    Ran ran = vq(c.args);
    EXPECT_EQ(ran.out, c.out) << shown;
    EXPECT_EQ(ran.err, c.err) << shown;
    EXPECT_EQ(ran.code, c.code) << shown;
  }
  // None of these touched the data directory.
  EXPECT_TRUE(std::filesystem::is_empty(data_dir()));
}

TEST_F(VqProcess, FailedWriteIsAnInternalFault) {
  Ran ran = testing::run_process({VQ_EXE, "--version"}, env(data_dir()), "/dev/full");
  EXPECT_EQ(ran.err,
            "vq: internal fault: could not write to standard output: No space left on device\n");
  EXPECT_EQ(ran.code, 101);
}

api::PeerInfo ann(bool online) {
  api::PeerInfo p;
  p.id = "nbswy3dpeb3w64tmmqqq2345ab";
  p.name = p.device_name = "Ann";
  p.tech = "ann_pc";
  p.os = "linux";
  p.host = "10.0.0.2";
  p.online = online;
  return p;
}

// Answers every hello with a snapshot listing `peers`, and every other request as `rest`
// says.
FakeService::Script service(std::vector<api::PeerInfo> peers,
                            std::function<Answer(const ipc::RequestLine&)> rest) {
  return [peers, rest](const ipc::RequestLine& line) {
    if (std::holds_alternative<api::Request::Hello>(line.req.value)) {
      return Answer{testing::snapshot_line(line.id, peers)};
    }
    return rest(line);
  };
}

std::string event_line(api::Event event) {
  return testing::line_of(ipc::ServerMsg{ipc::ServerMsg::Event{std::move(event)}});
}

std::string error_line(std::uint64_t id, std::string err) {
  return testing::line_of(ipc::ServerMsg{ipc::ServerMsg::Error{id, std::move(err)}});
}

// Service mode without a real service: every answer, error and loss of the link is ours to
// choose.
TEST_F(VqProcess, RemoveUnusedThroughTheService) {
  struct Case {
    const char* name;
    std::function<Answer(std::uint64_t id)> answer;
    std::string out;
    std::string err;
    int code;
  };
  auto count = [](std::uint64_t n) {
    return
        [n](std::uint64_t id) { return Answer{testing::reply_line(id, {api::Reply::Count{n}})}; };
  };
  const Case cases[] = {
      {"one", count(1), "Removed 1 unused device.\n", "", 0},
      {"none", count(0), "Removed 0 unused devices.\n", "", 0},
      {"two", count(2), "Removed 2 unused devices.\n", "", 0},
      {"another reply",
       [](std::uint64_t id) { return Answer{testing::reply_line(id, {api::Reply::Ok{}})}; }, "", "",
       0},
      {"error", [](std::uint64_t id) { return Answer{error_line(id, "no \x1b[2Jway")}; }, "",
       "vq: no \xEF\xBF\xBD[2Jway\n", 1},
      {"gone",
       [](std::uint64_t) {
         return Answer{"", true};
       },
       "", "vq: the Parcelwick service went away\n", 1},
  };
  for (const Case& c : cases) {
    Ran ran;
    {
      FakeService fake(service_socket(data_dir()), service({}, [&](const ipc::RequestLine& line) {
                         EXPECT_EQ(line.req, api::Request{api::Request::ForgetUnusedPeers{false}});
                         return c.answer(line.id);
                       }));
      ran = vq({"peers", "--remove-unused"});
      EXPECT_EQ(fake.requests(), (std::vector<std::string>{"hello", "forget_unused_peers"}))
          << c.name;
    }
    std::filesystem::remove(service_socket(data_dir()));
    EXPECT_EQ(ran.out, c.out) << c.name;
    EXPECT_EQ(ran.err, c.err) << c.name;
    EXPECT_EQ(ran.code, c.code) << c.name;
  }
  // The engine never ran here.
  EXPECT_TRUE(std::filesystem::is_empty(data_dir()));
}

TEST_F(VqProcess, PeersThroughTheServiceAnswersAtOnce) {
  api::PeerInfo hostile = ann(true);
  hostile.name = hostile.device_name = "Ann\x1b]0;owned\x07";
  FakeService fake(service_socket(data_dir()), service({hostile}, nullptr));
  Ran ran = vq({"peers"});
  EXPECT_EQ(ran.out,
            "\xE2\x97\x8F Ann\xEF\xBF\xBD]0;owned\xEF\xBF\xBD            ann_pc               "
            "linux    10.0.0.2        nbsw-y3dp-eb3w\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(fake.requests(), (std::vector<std::string>{"hello", "hello"}));
}

TEST_F(VqProcess, SayThroughTheService) {
  struct Case {
    std::vector<std::string> args;
    api::Request::SendMessage sent;
    bool fails;
    std::vector<std::string> requests;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {{"say", "ann", "hello", "there"},
       {"nbswy3dpeb3w64tmmqqq2345ab", "hello there"},
       false,
       {"hello", "hello", "send_message"},
       "",
       0},
      {{"say", "nbsw-y3dp-eb3w", "hi"},  // the id as `vq peers` shows it
       {"nbswy3dpeb3w64tmmqqq2345ab", "hi"},
       false,
       {"hello", "hello", "send_message"},
       "",
       0},
      {{"say", "EveryOne", "hi  all"},
       {"everyone", "hi  all"},
       false,
       {"hello", "send_message"},
       "",
       0},
      {{"say", "ann", "hello"},
       {"nbswy3dpeb3w64tmmqqq2345ab", "hello"},
       true,
       {"hello", "hello", "send_message"},
       "vq: Ann went offline\n",
       1},
  };
  for (const Case& c : cases) {
    Ran ran;
    {
      FakeService fake(service_socket(data_dir()),
                       service({ann(true)}, [&](const ipc::RequestLine& line) {
                         EXPECT_EQ(line.req, api::Request{c.sent});
                         if (c.fails) return Answer{error_line(line.id, "Ann went offline")};
                         return Answer{testing::reply_line(line.id, {api::Reply::Ok{}})};
                       }));
      ran = vq(c.args);
      EXPECT_EQ(fake.requests(), c.requests) << c.args[1];
    }
    std::filesystem::remove(service_socket(data_dir()));
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(ran.code, c.code);
  }
}

api::Event transfer_event(api::TransferState state, std::uint64_t done) {
  api::TransferSnapshot t;
  t.tid = "t1";
  t.label = "a.txt";
  t.total_bytes = 4;
  t.done_bytes = done;
  t.state = state;
  return api::Event{api::Event::Transfer{std::move(t)}};
}

TEST_F(VqProcess, SendThroughTheService) {
  // Standard error is a pipe here: a line per change of state, no controls.
  const std::string progress =
      "\xE2\xAC\x86 a.txt \xE2\x86\x92 Ann   50%  2 B / 4 B \xC2\xB7 0 B/s\n";
  struct Case {
    const char* name;
    std::string events;
    bool close;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"done",
       event_line(transfer_event(api::TransferState::kActive, 2)) +
           event_line(transfer_event(api::TransferState::kActive, 3)) +
           event_line(transfer_event(api::TransferState::kDone, 4)),
       false, progress + "\xE2\x9C\x93 Sent a.txt to Ann (4 B)\n", 0},
      {"service went away", event_line(transfer_event(api::TransferState::kActive, 2)), true,
       progress + "vq: the service went away\n", 1},
  };
  const std::string cwd = std::filesystem::current_path().string();
  for (const Case& c : cases) {
    Ran ran;
    {
      FakeService fake(
          service_socket(data_dir()), service({ann(true)}, [&](const ipc::RequestLine& line) {
            api::Request::SendFiles want{"nbswy3dpeb3w64tmmqqq2345ab", {cwd + "/a.txt", "/tmp/b"}};
            EXPECT_EQ(line.req, api::Request{want});
            return Answer{testing::reply_line(line.id, {api::Reply::Transfer{"t1"}}) +
                              event_line(api::Event{api::Event::Log{"unrelated"}}) + c.events,
                          c.close};
          }));
      ran = vq({"send", "Ann", "a.txt", "/tmp/./b/"});
      EXPECT_EQ(fake.requests(), (std::vector<std::string>{"hello", "hello", "send_files"}))
          << c.name;
    }
    std::filesystem::remove(service_socket(data_dir()));
    EXPECT_EQ(ran.out, "") << c.name;
    EXPECT_EQ(ran.err, c.err) << c.name;
    EXPECT_EQ(ran.code, c.code) << c.name;
  }
}

// On a terminal each event redraws the one progress line, and the outcome replaces it.
TEST_F(VqProcess, SendOnATerminalRedrawsItsLine) {
  FakeService fake(service_socket(data_dir()),
                   service({ann(true)}, [](const ipc::RequestLine& line) {
                     return Answer{testing::reply_line(line.id, {api::Reply::Transfer{"t1"}}) +
                                   event_line(transfer_event(api::TransferState::kActive, 2)) +
                                   event_line(transfer_event(api::TransferState::kActive, 3)) +
                                   event_line(transfer_event(api::TransferState::kDone, 4))};
                   }));
  Ran ran = vq({"send", "Ann", "a.txt"}, testing::ErrTo::kTerminal);
  const std::string up = "\r\x1b[2K\xE2\xAC\x86 a.txt \xE2\x86\x92 Ann  ";
  EXPECT_EQ(ran.err, up + " 50%  2 B / 4 B \xC2\xB7 0 B/s" + up + " 75%  3 B / 4 B \xC2\xB7 0 B/s" +
                         up + "100%  4 B / 4 B \xC2\xB7 0 B/s" +
                         "\r\x1b[2K\xE2\x9C\x93 Sent a.txt to Ann (4 B)\n");
  EXPECT_EQ(ran.code, 0);
}

TEST_F(VqProcess, SendWithAnEmptyPathWordRequestsNothing) {
  FakeService fake(service_socket(data_dir()), service({ann(true)}, [](const ipc::RequestLine&) {
                     ADD_FAILURE() << "nothing but hellos was to be asked";
                     return Answer{"", true};
                   }));
  Ran ran = vq({"send", "ann", "a.txt", ""});
  EXPECT_EQ(ran.err, "vq: cannot make an empty path absolute\n");
  EXPECT_EQ(ran.code, 1);
}

// The wait for a device that stays offline runs its whole course, about 10 seconds.
TEST_F(VqProcess, SayToAnOfflineDeviceWaitsThenFails) {
  FakeService fake(service_socket(data_dir()), service({ann(false)}, [](const ipc::RequestLine&) {
                     ADD_FAILURE() << "nothing was to be sent";
                     return Answer{"", true};
                   }));
  Ran ran = vq({"say", "ann", "hello"});
  EXPECT_EQ(ran.err, "vq: Ann is offline\n");
  EXPECT_EQ(ran.code, 1);
  std::vector<std::string> requests = fake.requests();
  EXPECT_GT(requests.size(), 20u);  // one look every 300 ms
  EXPECT_EQ(requests.back(), "hello");
}

// What an update feed says (version, notes, the manual step, the page, the error) comes from
// elsewhere: it reaches the terminal without a control character.
TEST_F(VqProcess, UpdateTextsFromTheFeedReachTheTerminalWithoutControls) {
  const std::string r = "\xEF\xBF\xBD";
  api::UpdateInfo offer;
  offer.version = "9.0\x1b]0;owned\x07";
  offer.notes = "one\x1b[2J\r\ntwo\rthree\xE2\x80\xAE\n";
  offer.manual = "Install it by hand\x1b[8m";
  offer.page = "https://example.org/\xC2\x9B";
  api::UpdateStatus offered;
  offered.available = offer;
  api::UpdateStatus failed;
  failed.error = "no\x1b[2Jway";
  api::UpdateStatus checking;
  checking.checking = true;
  struct Case {
    const char* name;
    api::UpdateStatus decided;
    std::string out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"offered", offered,
       "Parcelwick 9.0" + r + "]0;owned" + r + " is available (you have 2.0.0-alpha.8).\n" +
           "  one" + r + "[2J\n  two" + r + "three" + r + "\n" + "Install it by hand" + r +
           "[8m\nhttps://example.org/" + r + "\n",
       "", 0},
      {"failed", failed, "", "vq: no" + r + "[2Jway\n", 1},
  };
  for (const Case& c : cases) {
    Ran ran;
    {
      FakeService fake(
          service_socket(data_dir()), service({}, [&](const ipc::RequestLine& line) {
            EXPECT_EQ(line.req, api::Request{api::Request::CheckForUpdate{}});
            return Answer{testing::reply_line(line.id, {api::Reply::Ok{}}) +
                          testing::line_of(ipc::ServerMsg{ipc::ServerMsg::Update{checking}}) +
                          testing::line_of(ipc::ServerMsg{ipc::ServerMsg::Update{c.decided}})};
          }));
      ran = vq({"update", "--check"});
    }
    std::filesystem::remove(service_socket(data_dir()));
    EXPECT_EQ(ran.out, c.out) << c.name;
    EXPECT_EQ(ran.err, c.err) << c.name;
    EXPECT_EQ(ran.code, c.code) << c.name;
  }
}

// A "service" that fails the hello is no service: vq runs its own engine instead.
TEST_F(VqProcess, FailedHelloFallsBackToAnEngineHere) {
  prepare_data_dir(data_dir(), "alpha");  // ports of its own, whatever else runs here
  FakeService fake(service_socket(data_dir()), [](const ipc::RequestLine& line) {
    return Answer{testing::reply_line(line.id, {api::Reply::Ok{}})};
  });
  Ran ran = vq({"peers", "--remove-unused"});
  EXPECT_EQ(ran.out, "Removed 0 unused devices.\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(fake.requests(), std::vector<std::string>{"hello"});
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "identity.json"));
}

// A service that serves as many clients as it may says so, and vq says it too instead of
// falling back on an engine of its own beside it.
TEST_F(VqProcess, AServiceThatServesTooManyClientsIsHeard) {
  FakeService fake(service_socket(data_dir()), [](const ipc::RequestLine& line) {
    return Answer{testing::line_of(ipc::ServerMsg{
                      ipc::ServerMsg::Error{line.id, std::string(ipc::kTooManyClients)}}),
                  true};
  });
  Ran ran = vq({"peers", "--remove-unused"});
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "vq: " + std::string(ipc::kTooManyClients) + "\n");
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(fake.requests(), std::vector<std::string>{"hello"});
  EXPECT_TRUE(std::filesystem::is_empty(data_dir()));
}

// The engine vq starts takes another port when its own is held, and says so.
TEST_F(VqProcess, AnEngineHereNamesABusyPort) {
  testing::HeldTcpPort held = testing::hold_tcp_port();
  prepare_data_dir(data_dir(), "alpha", {}, true, held.port);
  Ran ran = vq({"peers", "--remove-unused"});
  EXPECT_EQ(ran.out, "Removed 0 unused devices.\n");
  const std::string notice = "TCP port " + std::to_string(held.port) + " is busy; using ";
  EXPECT_TRUE(ran.err.starts_with(notice) && ran.err.ends_with(" instead.\n")) << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  EXPECT_EQ(ran.code, 0);
}

// Settings that cannot be read are not ignored without a word: the user is told, and their
// text is kept.
TEST_F(VqProcess, AnEngineHereNamesRefusedSettings) {
  struct Case {
    std::string config;  // the text of config.json
    std::string reason;  // why it was set aside, as the notice gives it
  };
  const Case cases[] = {
      {R"({"manual_peers":"nas.lan:47821"})",
       "invalid type: string \"nas.lan:47821\", expected a sequence"},
      // The file's own words come back in the reason, made harmless for a terminal.
      {R"({"chat_style":"\u001b]0;owned\u0007"})",
       "unknown variant `\xEF\xBF\xBD]0;owned\xEF\xBF\xBD`, expected `slack` or `irc`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    prepare_data_dir(data_dir(), "alpha", {});
    std::ofstream(data_dir() / "config.json", std::ios::trunc) << c.config;
    Ran ran = vq({"peers", "--remove-unused"});
    EXPECT_EQ(ran.out, "Removed 0 unused devices.\n");
    EXPECT_TRUE(ran.err.ends_with("config.json was not used (" + c.reason +
                                  "); the default settings are in effect until it is mended and "
                                  "the engine starts again; its text is kept in "
                                  "config.json.rejected.\n"))
        << ran.err;
    EXPECT_EQ(*platform::read_file(data_dir() / "config.json.rejected", 1 << 16), c.config);
    EXPECT_EQ(ran.code, 0);
  }
}

// Another process holds the data directory and no service answers: vq asks 20 times over
// five seconds, then gives up.
TEST_F(VqProcess, HeldLockWithoutAServiceGivesUp) {
  Result<platform::Fd> lock = storage::take_instance_lock(data_dir());
  ASSERT_TRUE(lock.ok());
  Ran ran = vq({"peers"});
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "vq: Parcelwick is running but not answering\n");
  EXPECT_EQ(ran.code, 1);
}

// A second engine, in this test's process and composed as the programs compose theirs, that
// vq's own engine dials by address.
class VqBesideAnEngine : public VqProcess {
 protected:
  VqBesideAnEngine() : bravo_(engines_.add("bravo")) {
    prepare_data_dir(data_dir(), "alpha", {"127.0.0.1:" + std::to_string(bravo_.node->tcp_port)});
  }

  // Runs vq with `args` while the engine runs, until vq ends.
  Ran vq_while_running(std::vector<std::string> args) {
    Ran ran;
    std::atomic<bool> ended = false;
    std::thread child([&] {
      ran = vq(std::move(args));
      ended = true;
    });
    try {
      engines_.run_until([&] { return ended.load(); });
    } catch (...) {
      // vq still runs until its own limit ends it: wait for that rather than end the test
      // program with a thread running.
      child.join();
      throw;
    }
    child.join();
    return ran;
  }

  // `err` without the notice of vq's engine taking another TCP port: the free port chosen for
  // it may be taken by a test running beside this one before the engine binds it.
  static std::string without_busy_port(const std::string& err) {
    if (!err.starts_with("TCP port ")) return err;
    const std::size_t end = err.find('\n');
    if (end == std::string::npos || err.find(" is busy; using ") > end) return err;
    return err.substr(end + 1);
  }

  node::testing::TestEngines engines_{engine::testing::wings_layer()};
  node::testing::TestEngine& bravo_;
};

// An early error still stops the engine, and what it learned a moment ago of the device it
// met is saved with the rest of its state. (The device is remembered from before: one that
// only greeted is not written.)
TEST_F(VqBesideAnEngine, EarlyErrorStillSavesTheState) {
  storage::State before;
  before.peers_seen[bravo_.id()].name = "old name";
  std::ofstream(data_dir() / "state.json", std::ios::trunc) << storage::state_text(before);
  Ran ran = vq_while_running({"send", "bravo", "a.txt", ""});
  EXPECT_EQ(without_busy_port(ran.err), "vq: cannot make an empty path absolute\n");
  EXPECT_EQ(ran.code, 1);
  Result<std::string> state = platform::read_file(data_dir() / "state.json", 1 << 20);
  ASSERT_TRUE(state.ok()) << state.status().to_string();
  storage::State after = storage::read_state_text(*state);
  ASSERT_TRUE(after.peers_seen.contains(bravo_.id())) << *state;
  EXPECT_EQ(after.peers_seen.at(bravo_.id()).name, "bravo") << *state;
}

TEST_F(VqBesideAnEngine, PeersWaitsForItsEngineThenLists) {
  Ran ran = vq_while_running({"peers"});
  EXPECT_EQ(without_busy_port(ran.err), "");
  EXPECT_EQ(ran.code, 0);
  EXPECT_TRUE(ran.out.starts_with("\xE2\x97\x8F bravo ")) << ran.out;
}

}  // namespace
}  // namespace vq::cli
