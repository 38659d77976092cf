/*
 * Runs two or more in-process engines through send_message and checks what each side records and
 * reports. Messages cross both ways and are acknowledged. Everyone messages reach every session
 * and raise no delivered event. Bad input is refused with exact error texts and nothing is
 * recorded. An offline device is dialled at its remembered address. The helpers search an engine's
 * collected events for an entry or a delivery by message id.
 */
#include "core/node/chat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/node/test_engines.h"
#include "core/storage/ids.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;

// True when any Entry event carries message id `mid`. Everyone messages are found this way, since
// they raise no Delivered event.
bool has_entry(const TestEngine& e, const std::string& mid) {
  auto entries = e.events_of<api::Event::Entry>();
  return std::any_of(entries.begin(), entries.end(),
                     [&](const api::Event::Entry& x) { return x.entry.mid == mid; });
}

bool delivered(const TestEngine& e, const std::string& conv, const std::string& mid) {
  auto events = e.events_of<api::Event::Delivered>();
  return std::any_of(events.begin(), events.end(), [&](const api::Event::Delivered& d) {
    return d.conv == conv && d.mid == mid;
  });
}

class ChatTest : public ::testing::Test {
 protected:
  // Throws on failure, so a test stops at a send it expected to succeed, with the status text as
  // the message.
  storage::ChatEntry send(TestEngine& from, const std::string& conv, const std::string& text) {
    Result<storage::ChatEntry> sent = t_.run(send_message(from.node, conv, text));
    if (!sent.ok()) throw std::runtime_error(sent.status().to_string());
    return *sent;
  }

  TestEngines t_;
  // Members are initialised in declaration order, so t_ exists before the engines it adds.
  TestEngine& a_ = t_.add("alpha");
  TestEngine& b_ = t_.add("bravo");
};

TEST_F(ChatTest, MessagesCrossBothWaysAndAreAcknowledged) {
  t_.connect(a_, b_);

  storage::ChatEntry to_b = send(a_, b_.id(), "  hello bravo  ");
  // Surrounding white space is kept; only an all-blank text is refused.
  EXPECT_EQ(to_b.text, "  hello bravo  ");  // sent and stored as typed
  EXPECT_EQ(to_b.sender_name, "alpha");
  EXPECT_FALSE(to_b.delivered);
  storage::ChatEntry to_a = send(b_, a_.id(), "hello alpha");
  // Waits for both acknowledgements, so both histories below are complete and a's first entry is
  // marked delivered.
  t_.run_until(
      [&] { return delivered(a_, b_.id(), to_b.mid) && delivered(b_, a_.id(), to_a.mid); });

  auto received = b_.events_of<api::Event::Entry>();
  auto it = std::find_if(received.begin(), received.end(),
                         [&](const auto& e) { return e.entry.mid == to_b.mid; });
  ASSERT_NE(it, received.end());
  EXPECT_EQ(it->entry.dir, storage::Direction::kIn);
  EXPECT_EQ(it->entry.conv, a_.id());
  EXPECT_EQ(it->entry.sender_name, "alpha");

  // Both histories hold both messages; the acknowledged one of each side is delivered.
  std::vector<storage::ChatEntry> a_history = a_.node->chat_log.load(b_.id(), 10);
  ASSERT_EQ(a_history.size(), 2u);
  // a's own message, sent first, comes before b's reply in the loaded history.
  EXPECT_EQ(a_history[0].mid, to_b.mid);
  EXPECT_TRUE(a_history[0].delivered);
  EXPECT_EQ(a_history[1].mid, to_a.mid);
  EXPECT_EQ(b_.node->chat_log.load(a_.id(), 10).size(), 2u);
}

TEST_F(ChatTest, EveryoneReachesEverySessionUnacknowledged) {
  TestEngine& c = t_.add("charlie");
  t_.connect(a_, b_);
  t_.connect(a_, c);
  storage::ChatEntry all = send(a_, "everyone", "hi all");
  t_.run_until([&] { return has_entry(b_, all.mid) && has_entry(c, all.mid); });
  EXPECT_EQ(b_.node->chat_log.load("everyone", 10).size(), 1u);
  EXPECT_EQ(a_.node->chat_log.load("everyone", 10).size(), 1u);
  // Everyone messages are not tracked for acknowledgement, so no Delivered event appears.
  EXPECT_TRUE(a_.events_of<api::Event::Delivered>().empty());
}

TEST_F(ChatTest, EveryoneWithNoSessionIsStillRecorded) {
  storage::ChatEntry alone = send(a_, "everyone", "anyone?");
  t_.run_until([&] { return has_entry(a_, alone.mid); });
  EXPECT_EQ(a_.node->chat_log.load("everyone", 10).size(), 1u);
}

TEST_F(ChatTest, RefusesWhatCannotBeSent) {
  {
    auto store = a_.node->store.lock();
    storage::SeenPeer blocked;
    blocked.name = "Mallory";
    blocked.blocked = true;
    // A seen peer marked blocked, with a name so that the error text can name it.
    store->state.peers_seen["mallory"] = blocked;
  }
  struct Case {
    std::string conv;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {b_.id(), " \t\r\n ", "message is empty"},
      {b_.id(), std::string(70'000, ' '), "message is empty"},
      {b_.id(), std::string(kMaxMessageBytes + 1, 'x'), "message is too long"},
      {"mallory", "hi", "You blocked Mallory. Unblock it to send messages."},
      // Not "everyone": a device id that nothing knows.
      {"Everyone", "hi", "Ever-yone is not reachable right now"},
  };
  for (const Case& c : cases) {
    Result<storage::ChatEntry> sent = t_.run(send_message(a_.node, c.conv, c.text));
    ASSERT_FALSE(sent.ok()) << c.error;
    EXPECT_EQ(sent.status().to_string(), c.error);
  }
  EXPECT_TRUE(a_.events_of<api::Event::Entry>().empty());
}

TEST_F(ChatTest, AnOfflineDeviceIsDialledAtItsRememberedAddress) {
  {
    auto store = a_.node->store.lock();
    storage::SeenPeer b;
    b.name = "bravo";
    b.host = "127.0.0.1";
    b.port = b_.node->tcp_port;
    store->state.peers_seen[b_.id()] = b;
    // Another id at the same address: whoever answers there is not that device.
    store->state.peers_seen["impostor"] = b;
  }
  // The longest allowed text, exactly kMaxMessageBytes, is accepted and delivered once the dial
  // succeeds.
  storage::ChatEntry longest = send(a_, b_.id(), std::string(kMaxMessageBytes, 'x'));
  t_.run_until([&] { return delivered(a_, b_.id(), longest.mid); });

  Result<storage::ChatEntry> wrong = t_.run(send_message(a_.node, "impostor", "hi"));
  ASSERT_FALSE(wrong.ok());
  // The dial reaches bravo, whose id differs from the one asked for, so the error carries the
  // dial's reason. The name shown is "bravo" because the impostor's record was copied from
  // bravo's.
  EXPECT_EQ(wrong.status().to_string(),
            "bravo is not reachable right now: a different device answered at that address");
}

}  // namespace
}  // namespace vq::node
