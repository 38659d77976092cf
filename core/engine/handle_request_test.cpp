/*
 * Tests the request dispatcher request by request, against test engines that carry the wings
 * layer. The fixture builds engine "alpha" plus helpers that run one request and take its reply
 * apart: ask gives the raw result, answer gives the payload of one kind of reply, and refusal
 * gives the error text. The tests check the replies, the exact error texts, and the state each
 * request leaves in the node, the transfers table and the published events. Tests that need a
 * second device add "bravo" and connect it.
 */
#include "core/engine/handle_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/test_wings.h"
#include "core/node/connect_link.h"
#include "core/platform/files.h"
#include "core/storage/chat_entry.h"

namespace vq::engine {
namespace {

using api::Reply;
using api::Request;
using node::testing::TestEngine;
using node::testing::TestEngines;

class HandleRequestTest : public ::testing::Test {
 protected:
  // Runs the dispatcher to completion on the test engines' loop with alpha's wings.
  Result<Reply> ask(TestEngine& e, Request::Variant request) {
    return t_.run(handle_request(Request{std::move(request)}, testing::wings_of(e)));
  }
  // The reply's payload of type R; fails the test for an error or another reply.
  template <class R>
  R answer(TestEngine& e, Request::Variant request) {
    Result<Reply> reply = ask(e, std::move(request));
    // Throws instead of using a gtest ASSERT, since ASSERT macros only work in functions returning
    // void; gtest reports the exception as a failure of the test.
    if (!reply.ok()) throw std::runtime_error("refused: " + reply.status().to_string());
    const R* payload = std::get_if<R>(&reply->value);
    if (payload == nullptr) throw std::runtime_error("another reply");
    return *payload;
  }
  std::string refusal(TestEngine& e, Request::Variant request) {
    Result<Reply> reply = ask(e, std::move(request));
    // A placeholder for a reply that succeeded, so an unexpected success shows up in the
    // comparison.
    return reply.ok() ? "(answered)" : reply.status().to_string();
  }
  std::vector<std::string> manual_peers(TestEngine& e) {
    return node::config_snapshot(*e.node).manual_peers;
  }

  transfer::Transfers& transfers(TestEngine& e) { return *testing::wings_of(e)->transfers; }

  // The wings layer gives each engine the wings that handle_request needs; a_ is declared after
  // t_, so t_ already exists when alpha is added.
  TestEngines t_{testing::wings_layer()};
  TestEngine& a_ = t_.add("alpha");
};

TEST_F(HandleRequestTest, RequestsWithoutEngineWorkAnswerOkOrTheirOwnError) {
  // Taken first, so that after both loops the test can show none of these requests changed the
  // settings.
  storage::Config before = node::config_snapshot(*a_.node);
  const Request::Variant answered_ok[] = {Request::SetFocus{true, "everyone"},
                                          Request::OpenWindow{},
                                          Request::Quit{},
                                          Request::CancelTransfer{"no-such-transfer"},
                                          Request::RespondOffer{"no-such-offer", true},
                                          Request::WebReceiveStop{true}};
  for (const Request::Variant& r : answered_ok) {
    Result<Reply> reply = ask(a_, r);
    // Names the failing request by its tag.
    ASSERT_TRUE(reply.ok()) << api::kRequestTags[r.index()];
    EXPECT_EQ(*reply, Reply{Reply::Ok{}});
  }
  struct Refused {
    Request::Variant request;
    std::string error;
  };
  const Refused refused[] = {
      {Request::CheckForUpdate{}, "Updates need the Parcelwick service."},
      {Request::InstallUpdate{}, "Updates need the Parcelwick service."},
  };
  for (const Refused& r : refused) EXPECT_EQ(refusal(a_, r.request), r.error);
  EXPECT_EQ(node::config_snapshot(*a_.node), before);
  EXPECT_FALSE(a_.node->shutdown_token.is_cancelled());  // quit leaves the engine running
}

TEST_F(HandleRequestTest, WebReceiveStartAnswersTheStateAndStopEndsIt) {
  auto events = a_.node->events.subscribe();
  // The state of the web_receive event published last, as the engine published it.
  auto last_published = [&events] {
    std::optional<api::WebReceiveState> last;
    // Drains everything published so far without waiting, keeping only the last web_receive state.
    while (auto received = events.try_recv()) {
      const auto* event = std::get_if<api::Event>(&*received);
      const auto* web = event ? std::get_if<api::Event::WebReceive>(&event->value) : nullptr;
      if (web != nullptr) last = web->state;
    }
    return last;
  };
  auto started = answer<Reply::WebReceive>(a_, Request::WebReceiveStart{});
  EXPECT_TRUE(started.state.running);
  EXPECT_NE(started.state.port, 0);
  EXPECT_EQ(last_published(), started.state);
  // The stop answers a bare ok; its new state shows only in the event it publishes.
  EXPECT_EQ(answer<Reply::Ok>(a_, Request::WebReceiveStop{false}), Reply::Ok{});
  std::optional<api::WebReceiveState> stopped = last_published();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->running);
}

TEST_F(HandleRequestTest, HelloAnswersTheSnapshot) {
  auto reply = answer<Reply::Snapshot>(a_, Request::Hello{api::Role::kCli});
  // Compared with a fresh snapshot taken from the wings: hello must add or drop nothing.
  EXPECT_EQ(reply.snapshot, t_.run(testing::wings_of(a_)->snapshot()));
  EXPECT_EQ(reply.snapshot.device_id, a_.id());
}

TEST_F(HandleRequestTest, HistoryLoadsAtMostFiveThousandOfTheLatestEntries) {
  std::string text;
  // 5001 entries with mids "0" to "5000", one more than kMaxHistoryEntries, so the cap has
  // something to cut.
  for (int i = 0; i <= 5000; ++i) {
    storage::ChatEntry e;
    e.conv = "everyone";
    e.sender_id = "s";
    e.text = "t";
    e.mid = std::to_string(i);
    text += storage::entry_line(e) + "\n";
  }
  // Written straight into alpha's log file for "everyone", without sending any message.
  std::ofstream(a_.node->chat_log.path_of("everyone"), std::ios::binary) << text;

  auto all = answer<Reply::History>(a_, Request::History{"everyone", 1'000'000});
  ASSERT_EQ(all.entries.size(), kMaxHistoryEntries);
  // The cap keeps the latest 5000, so mid "0", the oldest, is the one dropped.
  EXPECT_EQ(all.entries.front().mid, "1");
  EXPECT_EQ(all.entries.back().mid, "5000");
  auto two = answer<Reply::History>(a_, Request::History{"everyone", 2});
  ASSERT_EQ(two.entries.size(), 2u);
  // A limit of 2 gives the last two in order: "4999", then "5000".
  EXPECT_EQ(two.entries[0].mid, "4999");
  EXPECT_TRUE(answer<Reply::History>(a_, Request::History{"everyone", 0}).entries.empty());
  // A conversation with no log gives an empty history, not an error.
  EXPECT_TRUE(answer<Reply::History>(a_, Request::History{"nobody", 10}).entries.empty());
}

TEST_F(HandleRequestTest, UpdateConfigSaysWhetherARestartIsNeeded) {
  auto patch = [](auto set) {
    api::ConfigPatch p;
    set(p);
    return Request::UpdateConfig{p};
  };
  // The stored UDP port, so the cases can patch it once with the same value and once with the next
  // one.
  std::uint16_t udp = node::config_snapshot(*a_.node).udp_port;
  struct Case {
    Request::UpdateConfig request;
    bool restart;
  };
  // Applied in order: each port is compared with the one stored at that moment.
  const Case cases[] = {
      {patch([](api::ConfigPatch&) {}), false},
      {patch([](api::ConfigPatch& p) { p.display_name = "renamed"; }), false},
      {patch([](api::ConfigPatch& p) { p.tcp_port = 40001; }), true},
      {patch([](api::ConfigPatch& p) { p.tcp_port = 40001; }), false},
      {patch([&](api::ConfigPatch& p) { p.udp_port = udp; }), false},
      {patch([&](api::ConfigPatch& p) { p.udp_port = static_cast<std::uint16_t>(udp + 1); }), true},
  };
  // An empty patch and a new name need no restart; TCP port 40001 needs one only the first time,
  // since the second patch matches what is then stored; the same UDP port needs none, and the next
  // one does.
  for (const Case& c : cases) {
    EXPECT_EQ(answer<Reply::Config>(a_, c.request).restart_required, c.restart);
  }
  EXPECT_EQ(node::config_snapshot(*a_.node).display_name, "renamed");

  storage::Config before = node::config_snapshot(*a_.node);
  // Both problems are reported together, joined by one space, and the settings stay exactly as
  // they were.
  EXPECT_EQ(refusal(a_, patch([](api::ConfigPatch& p) {
                      p.display_name = " ";
                      p.tcp_port = 0;
                    })),
            "Display name cannot be empty. TCP port must be between 1 and 65535.");
  EXPECT_EQ(node::config_snapshot(*a_.node), before);
}

TEST_F(HandleRequestTest, DeviceRequestsAnswerWithTheirRecordsAndErrors) {
  TestEngine& b = t_.add("bravo");
  t_.connect(a_, b);
  // Adds a seen device that has only a name; bravo is connected and is not counted, so the unused
  // count is 1.
  a_.node->store.lock()->state.peers_seen["unused"].name = "Unused";

  EXPECT_EQ(answer<Reply::Link>(a_, Request::ConnectLink{}).link, node::build_add_link(*a_.node));

  api::PeerPatch pin;
  pin.pinned = true;
  auto pinned = answer<Reply::Peer>(a_, Request::UpdatePeer{b.id(), pin});
  EXPECT_EQ(pinned.peer.id, b.id());
  EXPECT_TRUE(pinned.peer.pinned);
  EXPECT_EQ(refusal(a_, Request::UpdatePeer{"nobody", pin}), "unknown device");

  // Bravo is connected, so forgetting it is refused with its name in the text.
  EXPECT_EQ(refusal(a_, Request::ForgetPeer{b.id()}),
            "bravo is online; only offline devices can be removed.");
  EXPECT_EQ(refusal(a_, Request::ForgetPeer{"nobody"}), "unknown device");

  // Dry runs leave the device in place, so counting twice gives 1 both times; the real run removes
  // it, and the next dry run finds 0.
  EXPECT_EQ(answer<Reply::Count>(a_, Request::ForgetUnusedPeers{true}).count, 1u);
  EXPECT_EQ(answer<Reply::Count>(a_, Request::ForgetUnusedPeers{true}).count, 1u);
  EXPECT_EQ(answer<Reply::Count>(a_, Request::ForgetUnusedPeers{false}).count, 1u);
  EXPECT_EQ(answer<Reply::Count>(a_, Request::ForgetUnusedPeers{true}).count, 0u);
  EXPECT_FALSE(a_.node->store.lock()->state.peers_seen.contains("unused"));

  // Surrounding spaces are trimmed before the address is stored.
  EXPECT_EQ(answer<Reply::Ok>(a_, Request::AddPeer{" 10.0.0.5 "}), Reply::Ok{});
  EXPECT_EQ(manual_peers(a_), std::vector<std::string>{"10.0.0.5"});
  // Three colon-separated parts fit neither host nor host:port.
  EXPECT_EQ(refusal(a_, Request::AddPeer{"a:b:c"}),
            "Invalid address: \"a:b:c\" (use host or host:port).");

  EXPECT_EQ(answer<Reply::Ok>(a_, Request::MarkRead{b.id()}), Reply::Ok{});
  // MarkRead records a read mark for the conversation, named here by bravo's id.
  EXPECT_TRUE(a_.node->store.lock()->state.last_read.contains(b.id()));
}

TEST_F(HandleRequestTest, SendMessageAnswersTheRecordedEntry) {
  auto sent = answer<Reply::Entry>(a_, Request::SendMessage{"everyone", "hello"});
  EXPECT_EQ(sent.entry.text, "hello");
  EXPECT_EQ(sent.entry.conv, "everyone");
  // Text of spaces only counts as empty.
  EXPECT_EQ(refusal(a_, Request::SendMessage{"everyone", "  "}), "message is empty");
}

TEST_F(HandleRequestTest, SendFilesAnswersTheIdOfTheQueuedTransfer) {
  TestEngine& b = t_.add("bravo");
  t_.connect(a_, b);
  std::filesystem::path file = a_.dir.path() / "note.txt";
  // A real file on disk, since send_files queues paths.
  std::ofstream(file) << "hello";

  auto queued = answer<Reply::Transfer>(a_, Request::SendFiles{b.id(), {file.string()}});
  // The returned id finds the queued row in alpha's transfers table.
  std::optional<api::TransferSnapshot> row = transfers(a_).row(queued.tid);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->peer_id, b.id());
  // An unknown peer id gives "unknown device", the same text update_peer gives.
  EXPECT_EQ(refusal(a_, Request::SendFiles{"nobody", {file.string()}}), "unknown device");
}

TEST_F(HandleRequestTest, TransferRequestsReachTheOfferAndTheTransfer) {
  // The decision end goes into the table with the offer; `user` stands for whoever waits on the
  // answer.
  auto [decision, user] = async::OneShot<bool>::create();
  api::PendingOffer offer;
  offer.tid = "t1";
  transfers(a_).put_offer(transfer::OfferEntry{offer, std::move(decision)});
  EXPECT_EQ(answer<Reply::Ok>(a_, Request::RespondOffer{"t1", true}), Reply::Ok{});
  // Responding sends true through the one-shot and takes the offer out of the pending list.
  EXPECT_EQ(t_.run(user.recv()), std::optional<bool>(true));
  EXPECT_TRUE(transfers(a_).pending_offers().empty());

  transfer::TransferEntry entry;
  entry.row.tid = "t2";
  // The token is kept before the entry moves into the table, so the cancel can be seen from
  // outside.
  async::CancelToken token = entry.cancel_token;
  transfers(a_).insert_for_testing(std::move(entry));
  EXPECT_EQ(answer<Reply::Ok>(a_, Request::CancelTransfer{"t2"}), Reply::Ok{});
  EXPECT_TRUE(token.is_cancelled());
}

TEST_F(HandleRequestTest, ForgettingADeviceCancelsItsInterruptedReceive) {
  // "gone" is a known device that is not online, so forgetting it succeeds.
  a_.node->store.lock()->state.peers_seen["gone"].name = "Gone";
  transfer::TransferEntry entry;
  entry.row.tid = "t1";
  entry.row.dir = storage::Direction::kIn;
  entry.row.peer_id = "gone";
  // An interrupted incoming transfer from that device, with a discard hook the test can observe.
  entry.row.state = api::TransferState::kInterrupted;
  entry.row.error = "connection lost";
  bool discarded = false;
  entry.discard = [&discarded] { discarded = true; };
  transfers(a_).insert_for_testing(std::move(entry));

  EXPECT_EQ(answer<Reply::Ok>(a_, Request::ForgetPeer{"gone"}), Reply::Ok{});
  EXPECT_TRUE(discarded) << "its partial folder goes";
  api::TransferSnapshot row = transfers(a_).row("t1").value();
  // Forgetting the device cancels the row but keeps its earlier error text.
  EXPECT_EQ(row.state, api::TransferState::kCanceled);
  EXPECT_EQ(row.error, "connection lost");
}

TEST_F(HandleRequestTest, AddFromLinkConnectsAndRemembersTheAddressThatAnswered) {
  TestEngine& b = t_.add("bravo");
  std::string port = std::to_string(b.node->tcp_port);
  std::string link = "parcelwick://add?id=" + b.id() + "&p=" + port +
                     "&h=no-address,127.0.0.1,127.0.0.1&n=whatever";

  auto added = answer<Reply::Peer>(a_, Request::AddFromLink{link});
  EXPECT_EQ(added.peer.id, b.id());
  EXPECT_EQ(added.peer.name, "bravo");
  EXPECT_TRUE(added.peer.online);
  // Only the address that answered is remembered, once, with its port.
  EXPECT_EQ(manual_peers(a_), std::vector<std::string>{"127.0.0.1:" + port});
  // The new connection must also show on bravo's side.
  t_.run_until([&] { return b.online(a_.id()); });
}

TEST_F(HandleRequestTest, AddFromLinkFailsWithTheLastErrorAndChangesNothing) {
  TestEngine& b = t_.add("bravo");
  // A link with another scheme is refused outright.
  EXPECT_EQ(refusal(a_, Request::AddFromLink{"https://example.com/add?id=x&p=1&h=1.2.3.4"}),
            "not a Parcelwick link");

  // At 127.0.0.1 this very engine answers; nothing listens at [::1] on that port.
  std::string link = "parcelwick://add?id=" + b.id() + "&p=" + std::to_string(a_.node->tcp_port) +
                     "&h=127.0.0.1,::1";
  // A link whose only address reaches alpha itself is refused with its own text.
  EXPECT_EQ(refusal(a_, Request::AddFromLink{"parcelwick://add?id=" + b.id() + "&p=" +
                                             std::to_string(a_.node->tcp_port) + "&h=127.0.0.1"}),
            "that address is this device");
  // With a second address after the self address, the error is whichever came last, so it must not
  // be the self-address text.
  std::string error = refusal(a_, Request::AddFromLink{link});
  EXPECT_NE(error, "that address is this device");
  EXPECT_NE(error, "(answered)");
  // A failed link adds neither a manual peer nor a seen device.
  EXPECT_TRUE(manual_peers(a_).empty());
  EXPECT_FALSE(a_.node->store.lock()->state.peers_seen.contains(b.id()));
}

}  // namespace
}  // namespace vq::engine
