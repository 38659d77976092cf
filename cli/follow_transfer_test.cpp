/*
 * Tests follow_transfer by queuing client events on a fresh channel, optionally ending it, and
 * running the coroutine until it settles, with a Console whose output and error streams are in
 * memory. The helper follow returns whether the call finished, its exit code and the text of both
 * streams. The table test compares the exact bytes written to standard error, on a terminal and
 * off one. It covers events that are passed over, resyncs, disconnects and the end of the channel.
 * A second test checks that an interrupted transfer keeps the call waiting.
 */
#include "cli/follow_transfer.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <asio/io_context.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/async/test_support.h"

namespace vq::cli {
namespace {

// A stream that collects what is written to it.
class MemoryStream {
 public:
  // data_ and size_ are declared before file_, so their default initializers run first; declared
  // after it, they would reset the pointer and size that open_memstream has just given them.
  MemoryStream() : file_(::open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    // fclose comes before free because closing flushes and may move or grow the buffer that data_
    // points to, as open_memstream allows.
    std::fclose(file_);
    std::free(data_);
  }
  // A copy would close the same stream and free the same buffer twice.
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() const { return file_; }
  std::string text() {
    // open_memstream updates data_ and size_ only on a flush or close, so without this flush the
    // text could be stale.
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

ipc::ClientEvent transfer_event(std::string tid, api::TransferState state, std::uint64_t done = 0) {
  api::TransferSnapshot t;
  t.tid = std::move(tid);
  t.label = "a.txt";
  // A total of 10 makes done counts read as percentages directly: 5 gives the " 50%" and 10 B the
  // "100%" in the expected lines.
  t.total_bytes = 10;
  t.done_bytes = done;
  t.state = state;
  // The outcome line of a rejected transfer shows this error, as in "Rejected: declined".
  if (state == api::TransferState::kRejected) t.error = "declined";
  return ipc::ClientEvent{api::Event{api::Event::Transfer{std::move(t)}}};
}

// Events were lost; the snapshot that takes their place holds the row of `event`, or none.
ipc::ClientEvent resynced(std::optional<ipc::ClientEvent> event) {
  api::Snapshot snapshot;
  if (event) {
    // event must hold an api::Event::Transfer; any other ClientEvent makes std::get throw.
    snapshot.transfers.push_back(
        std::get<api::Event::Transfer>(std::get<api::Event>(event->value).value).transfer);
  }
  return ipc::ClientEvent{ipc::Resynced{std::move(snapshot)}};
}

ipc::ClientEvent log_event() { return ipc::ClientEvent{api::Event{api::Event::Log{"hi"}}}; }

struct Followed {
  bool ended = false;
  int code = -1;
  std::string err;
  std::string out;
};

// Follows transfer "t1" to Ann over `items`, on a standard error that is a terminal or not;
// with `close`, the channel ends after them.
Followed follow(std::vector<ipc::ClientEvent> items, bool close, bool terminal = true) {
  asio::io_context io;
  auto [sender, receiver] = ipc::ClientEventChannel::create();
  // Every item is queued before the coroutine starts, so each send must succeed without a reader.
  for (ipc::ClientEvent& item : items) EXPECT_TRUE(sender.send(std::move(item)));
  // Dropping the sender ends the channel; without it the call would keep waiting once the items
  // ran out, as in the "channel ended" case.
  if (close) sender = {};
  MemoryStream out, err;
  Console console{out.file(), err.file(), terminal};
  // The call's result is read through run: done tells whether it finished and value holds its exit
  // code.
  auto run = async::testing::start(io, follow_transfer(receiver, "t1", "Ann", console));
  async::testing::settle(io);
  Followed f;
  f.ended = run->done;
  // code stays -1 when the call never finished, so an unfinished run cannot pass as a real exit
  // code.
  if (run->value) f.code = *run->value;
  f.err = err.text();
  f.out = out.text();
  return f;
}

// On a terminal every event redraws the one progress line and the outcome replaces it; off
// a terminal there are no controls, a line of its own per change of state, then the outcome.
TEST(FollowTransfer, Table) {
  using S = api::TransferState;
  // On a terminal this prefix comes before every progress line and before the outcome line, which
  // is how each one replaces the last.
  const std::string redraw = "\r\x1b[2K";
  const std::string up = "\xE2\xAC\x86 a.txt \xE2\x86\x92 Ann  ";
  const std::string line = redraw + up;
  struct Case {
    const char* name;
    bool terminal;
    std::vector<ipc::ClientEvent> items;
    bool close;
    int code;
    std::string err;
  };
  // The first case also sends an event for "t2" and a Ui item to show that only events of "t1" are
  // drawn.
  const Case cases[] = {
      {"done, other events passed over",
       true,
       {log_event(), transfer_event("t2", S::kActive), ipc::ClientEvent{ipc::Ui::kRaise},
        transfer_event("t1", S::kActive, 5), transfer_event("t1", S::kDone, 10)},
       false,
       0,
       line + " 50%  5 B / 10 B \xC2\xB7 0 B/s" + line + "100%  10 B / 10 B \xC2\xB7 0 B/s" +
           redraw + "\xE2\x9C\x93 Sent a.txt to Ann (10 B)\n"},
      {"rejected",
       true,
       {transfer_event("t1", S::kWaiting), transfer_event("t1", S::kRejected)},
       false,
       1,
       line + "  0%  waiting for the other side to accept" + line +
           "  0%  0 B / 10 B \xC2\xB7 0 B/s" + redraw + "\xE2\x9C\x97 Rejected: declined\n"},
      {"the final event lost, its state in the snapshot that replaced it",
       true,
       {transfer_event("t1", S::kActive, 5), resynced(transfer_event("t1", S::kDone, 10))},
       false,
       0,
       line + " 50%  5 B / 10 B \xC2\xB7 0 B/s" + line + "100%  10 B / 10 B \xC2\xB7 0 B/s" +
           redraw + "\xE2\x9C\x93 Sent a.txt to Ann (10 B)\n"},
      {"a snapshot without the transfer",
       true,
       {transfer_event("t1", S::kActive), resynced(std::nullopt)},
       false,
       1,
       line + "  0%  0 B / 10 B \xC2\xB7 0 B/s\nvq: lost track of the transfer\n"},
      {"service went away",
       true,
       {transfer_event("t1", S::kActive), ipc::ClientEvent{ipc::Disconnected{}}},
       false,
       1,
       line + "  0%  0 B / 10 B \xC2\xB7 0 B/s\nvq: the service went away\n"},
      {"channel ended", true, {transfer_event("t2", S::kDone)}, true, 1, ""},
      {"done, off a terminal",
       false,
       {transfer_event("t1", S::kQueued), transfer_event("t1", S::kConnecting),
        transfer_event("t1", S::kWaiting), transfer_event("t1", S::kActive),
        transfer_event("t1", S::kActive, 5), log_event(), transfer_event("t1", S::kActive, 9),
        transfer_event("t1", S::kDone, 10)},
       false,
       0,
       // Connecting reads as queued did: no line of its own.
       up + "  0%  0 B / 10 B \xC2\xB7 0 B/s\n" + up +
           "  0%  waiting for the other side to accept\n" + up +
           "  0%  0 B / 10 B \xC2\xB7 0 B/s\n\xE2\x9C\x93 Sent a.txt to Ann (10 B)\n"},
      {"interrupted, then on, off a terminal",
       false,
       {transfer_event("t1", S::kActive, 5), transfer_event("t1", S::kInterrupted, 5),
        transfer_event("t1", S::kConnecting, 5), transfer_event("t1", S::kActive, 5),
        transfer_event("t1", S::kRejected, 5)},
       false,
       1,
       up + " 50%  5 B / 10 B \xC2\xB7 0 B/s\n" + up + " 50%  interrupted (), will resume\n" + up +
           " 50%  5 B / 10 B \xC2\xB7 0 B/s\n\xE2\x9C\x97 Rejected: declined\n"},
      {"service went away, off a terminal",
       false,
       {transfer_event("t1", S::kActive), ipc::ClientEvent{ipc::Disconnected{}}},
       false,
       1,
       up + "  0%  0 B / 10 B \xC2\xB7 0 B/s\nvq: the service went away\n"},
  };
  // Each case builds its own io_context, channel and streams, so no state carries over between
  // cases.
  for (const Case& c : cases) {
    Followed f = follow(c.items, c.close, c.terminal);
    EXPECT_TRUE(f.ended) << c.name;
    EXPECT_EQ(f.code, c.code) << c.name;
    EXPECT_EQ(f.err, c.err) << c.name;
    // Everything follow_transfer writes goes to standard error; standard output must stay empty.
    EXPECT_EQ(f.out, "") << c.name;
  }
}

// Interrupted transfers are waited for: only a final state ends the command.
TEST(FollowTransfer, WaitsThroughAnInterruption) {
  Followed f = follow({transfer_event("t1", api::TransferState::kInterrupted)}, false);
  EXPECT_FALSE(f.ended);
  // The text is 27 bytes long, so finding it at size minus 27 means it is the last thing written,
  // with no newline after it: the call is still waiting for a final state.
  EXPECT_EQ(f.err.find("interrupted (), will resume"), f.err.size() - 27);
}

}  // namespace
}  // namespace vq::cli
