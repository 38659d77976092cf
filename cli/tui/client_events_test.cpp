/*
 * Tests of how client events change the App: each test feeds events through `handle_client_event`
 * or `handle_opening_events` and then checks the App fields the handler touched. A FakeEngine
 * stands behind the Effects. It counts bells, records requests and answers them through its
 * `answer` hook, so tests that open or reload a conversation set that hook first. Each call is run
 * to completion with `testing::run`, so a check after it sees everything the handler did,
 * including any requests it awaited. The helpers below build transfer snapshots and offers with
 * only the fields these checks read.
 */
#include "cli/tui/client_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tui/actions.h"
#include "cli/tui/test_app.h"

namespace vq::tui {
namespace {

using storage::Direction;
using testing::FakeEngine;
using testing::message;
using testing::peer;

// `effects_` is initialized from `engine_`, so it must stay declared after `engine_`, because
// members are initialized in declaration order.
class ClientEvents : public ::testing::Test {
 protected:
  // Wraps the variant as an `api::Event` inside an `ipc::ClientEvent`, the same form the event
  // channel delivers.
  void handle(api::Event::Variant v) {
    testing::run(handle_client_event(app_, ipc::ClientEvent{api::Event{std::move(v)}}, effects_));
  }
  // Gives an empty string when no status is set, so a check that needs to tell "no status" from an
  // empty text uses `EXPECT_FALSE(app_.status)` instead.
  std::string status() const { return app_.status ? app_.status->text : ""; }

  App app_;
  FakeEngine engine_;
  Effects effects_ = engine_.effects();
};

// Every snapshot carries the label "a.txt", which is why each expected status text below starts
// with it.
api::TransferSnapshot transfer(std::string tid, api::TransferState state,
                               std::optional<std::string> error = std::nullopt) {
  api::TransferSnapshot t;
  t.tid = std::move(tid);
  t.label = "a.txt";
  t.state = state;
  t.error = std::move(error);
  return t;
}

// `peer_name` is the name that the status line and the offers list show, as in "Bob wants to send
// b".
api::PendingOffer offer(std::string tid, std::string from, std::string label) {
  api::PendingOffer o;
  o.tid = std::move(tid);
  o.peer_name = std::move(from);
  o.label = std::move(label);
  return o;
}

TEST_F(ClientEvents, TransfersAreKeptWhileTheyRunAndReportedWhenTheyFail) {
  handle(api::Event::Transfer{transfer("t", api::TransferState::kActive)});
  EXPECT_TRUE(app_.transfers.contains("t"));
  handle(api::Event::Transfer{transfer("t", api::TransferState::kDone)});
  EXPECT_FALSE(app_.transfers.contains("t"));
  EXPECT_FALSE(app_.status) << "done says nothing";
  struct Case {
    api::TransferState state;
    std::optional<std::string> error;
    std::string status;
  };
  // The error text follows a colon only when one is given: a rejection with "not now" reads "a.txt
  // — rejected: not now", and one without an error reads "a.txt — rejected".
  const Case cases[] = {
      {api::TransferState::kFailed, "disk full", "a.txt — failed: disk full"},
      {api::TransferState::kCanceled, std::nullopt, "a.txt — canceled"},
      {api::TransferState::kRejected, std::nullopt, "a.txt — rejected"},
      {api::TransferState::kRejected, "not now", "a.txt — rejected: not now"},
  };
  // The tid "u" is made active again before each case, so every end state is checked against a
  // running transfer and not against one already removed.
  for (const Case& c : cases) {
    handle(api::Event::Transfer{transfer("u", api::TransferState::kActive)});
    handle(api::Event::Transfer{transfer("u", c.state, c.error)});
    EXPECT_FALSE(app_.transfers.contains("u"));
    EXPECT_EQ(status(), c.status);
  }
  // A failed transfer that was never active still adds nothing to `transfers`.
  handle(api::Event::Transfer{transfer("never seen", api::TransferState::kFailed)});
  EXPECT_TRUE(app_.transfers.empty());
}

TEST_F(ClientEvents, IncomingEntriesAreCountedOrMarkedRead) {
  // Only "everyone" is loaded, and it is the current conversation: the second entry below asks for
  // mark_read and rings no bell.
  app_.conversations["everyone"] = {};
  handle(api::Event::Entry{message("ann", Direction::kIn, "hi", 1, "m1")});
  EXPECT_FALSE(app_.conversations.contains("ann")) << "a conversation never opened is not stored";
  EXPECT_EQ(app_.unread["ann"], 1u);
  EXPECT_EQ(engine_.bells, 1);
  EXPECT_TRUE(engine_.requests.empty());

  handle(api::Event::Entry{message("everyone", Direction::kIn, "yo", 2, "m2")});
  EXPECT_EQ(app_.conversations["everyone"].size(), 1u);
  EXPECT_EQ(engine_.types(), std::vector<std::string>{"mark_read"});
  EXPECT_EQ(engine_.bells, 1) << "the current conversation rings nothing";

  // An outgoing entry in a conversation that is not shown leaves the unread count of "ann" at 1.
  handle(api::Event::Entry{message("ann", Direction::kOut, "me", 3, "m3", "you")});
  EXPECT_EQ(engine_.bells, 1) << "an outgoing entry rings nothing";
  EXPECT_EQ(app_.unread["ann"], 1u);

  // Every request is answered with this history, which holds both "ann" entries, so the opened
  // conversation gets its entries from the history and not from the earlier events.
  engine_.answer = [](const api::Request&) {
    return Result<api::Reply>(
        api::Reply{api::Reply::History{{message("ann", Direction::kIn, "hi", 1, "m1"),
                                        message("ann", Direction::kOut, "me", 3, "m3", "you")}}});
  };
  std::string ann = "ann";
  testing::run(open_conversation(app_, ann, effects_));
  EXPECT_EQ(app_.conversations["ann"].size(), 2u) << "opened later, loaded from history";
  EXPECT_FALSE(app_.unread.contains("ann"));
}

TEST_F(ClientEvents, AnEntryAlreadyInTheLoadedHistoryIsNotShownTwice) {
  // The history was read after the entry was written, but the entry's event was still
  // queued: it arrives after the history.
  app_.conversations["everyone"] = {message("everyone", Direction::kOut, "hi", 1, "m1", "you")};
  // This entry has the same mid "m1" as the loaded one and is dropped. The next one, "m2", is
  // appended, which gives two entries with "m2" last.
  handle(api::Event::Entry{message("everyone", Direction::kOut, "hi", 1, "m1", "you")});
  handle(api::Event::Entry{message("everyone", Direction::kOut, "hi", 2, "m2", "you")});
  ASSERT_EQ(app_.conversations["everyone"].size(), 2u);
  EXPECT_EQ(app_.conversations["everyone"][1].mid, "m2");
}

TEST_F(ClientEvents, DeliveredMarksTheFirstMatchingEntry) {
  app_.conversations["ann"] = {message("ann", Direction::kOut, "a", 1, "m1", "you"),
                               message("ann", Direction::kOut, "b", 2, "m2", "you")};
  handle(api::Event::Delivered{"ann", "m2"});
  EXPECT_FALSE(app_.conversations["ann"][0].delivered);
  EXPECT_TRUE(app_.conversations["ann"][1].delivered);
  handle(api::Event::Delivered{"bob", "m2"});  // not loaded: nothing
  // An unknown mid in a loaded conversation marks nothing. No check follows, so this only shows
  // the handler copes with it.
  handle(api::Event::Delivered{"ann", "zz"});
}

TEST_F(ClientEvents, OffersComeWithTheBellAndGoWhenClosed) {
  handle(api::Event::Offer{offer("t1", "Ann", "a.txt")});
  handle(api::Event::Offer{offer("t2", "Bob", "b")});
  // The status names the latest offer, while both offers stay listed. Each offer rings the bell
  // once.
  EXPECT_EQ(status(), "Bob wants to send b — /accept or /decline");
  EXPECT_EQ(engine_.bells, 2);
  // Closing removes the offer by tid and keeps the rest in order.
  handle(api::Event::OfferClosed{"t1"});
  ASSERT_EQ(app_.offers.size(), 1u);
  EXPECT_EQ(app_.offers[0].tid, "t2");
}

TEST_F(ClientEvents, ReplacementsAndTheEndOfTheLink) {
  // The list replaces the old one in the order given, so Bob stays first.
  handle(api::Event::Peers{{peer("b", "Bob"), peer("a", "Ann")}});
  ASSERT_EQ(app_.peers.size(), 2u);
  EXPECT_EQ(app_.peers[0].name, "Bob");
  storage::Config config;
  config.display_name = "new";
  handle(api::Event::Config{config});
  EXPECT_EQ(app_.config.display_name, "new");
  handle(api::Event::Log{"Could not save state: disk full"});
  EXPECT_EQ(status(), "Could not save state: disk full");
  // A web receive event and an update status event leave `quit` unset. Only a disconnect sets it,
  // with the message checked below.
  handle(api::Event::WebReceive{});
  testing::run(handle_client_event(app_, ipc::ClientEvent{api::UpdateStatus{}}, effects_));
  EXPECT_FALSE(app_.quit);
  testing::run(handle_client_event(app_, ipc::ClientEvent{ipc::Disconnected{}}, effects_));
  EXPECT_EQ(app_.quit, "the Parcelwick service stopped");
}

// The notices queued as the screen opens stay whole until a key is pressed; the events queued
// among them are handled as always, and a notice that comes later goes to the status line.
TEST_F(ClientEvents, TheNoticesOfTheStartOpenAPopupTogether) {
  auto [sender, receiver] = ipc::ClientEventChannel::create();
  auto send = [&](api::Event::Variant v) {
    ASSERT_TRUE(sender.send(ipc::ClientEvent{api::Event{std::move(v)}}));
  };
  send(api::Event::Log{"TCP port 47821 is busy; using 40411 instead."});
  send(api::Event::Log{"config.json was not used (trailing comma); ..."});
  send(api::Event::Peers{{peer("a", "Ann")}});
  // The opening pass reads what is already queued. The two Log notices go into one NoticesOverlay
  // in the order they came, the Peers event is applied as usual, and the status line stays empty.
  testing::run(handle_opening_events(app_, receiver, effects_));
  ASSERT_TRUE(app_.overlay);
  const auto* start = std::get_if<NoticesOverlay>(&*app_.overlay);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->notices, (std::vector<std::string>{
                                "TCP port 47821 is busy; using 40411 instead.",
                                "config.json was not used (trailing comma); ...",
                            }));
  EXPECT_EQ(status(), "");
  ASSERT_EQ(app_.peers.size(), 1u);

  send(api::Event::Log{"Could not save state: disk full"});
  // Once the opening pass is over, a Log goes to the status line and the overlay keeps its two
  // notices.
  testing::run(handle_client_event(app_, *receiver.try_recv(), effects_));
  EXPECT_EQ(status(), "Could not save state: disk full");
  EXPECT_EQ(std::get<NoticesOverlay>(*app_.overlay).notices.size(), 2u);
}

// With nothing to tell, the screen opens as it always did.
TEST_F(ClientEvents, NoNoticeNoPopup) {
  auto [sender, receiver] = ipc::ClientEventChannel::create();
  ASSERT_TRUE(sender.send(ipc::ClientEvent{api::Event{api::Event::Peers{{peer("a", "Ann")}}}}));
  testing::run(handle_opening_events(app_, receiver, effects_));
  EXPECT_FALSE(app_.overlay);
  EXPECT_EQ(app_.peers.size(), 1u);
  // The opening pass consumed the one queued event, so nothing is left on the channel.
  EXPECT_FALSE(receiver.try_recv());
}

TEST_F(ClientEvents, LostEventsAreMadeUpFromTheSnapshotThatStandsForThem) {
  // This transfer and this conversation exist only locally, so a resync must drop them.
  app_.transfers["gone"] = transfer("gone", api::TransferState::kActive);
  app_.conversations["stale"] = {};
  api::Snapshot snapshot;
  snapshot.peers = {peer("a", "Ann")};
  snapshot.transfers = {transfer("t2", api::TransferState::kActive),
                        transfer("t3", api::TransferState::kDone)};
  snapshot.offers = {offer("t4", "Ann", "b.txt")};
  snapshot.unread["a"] = 2;
  // The empty history answers the reload of the shown conversation, and that is enough for it to
  // be stored again.
  engine_.answer = [](const api::Request&) {
    return Result<api::Reply>(api::Reply{api::Reply::History{}});
  };
  testing::run(handle_client_event(app_, ipc::ClientEvent{ipc::Resynced{snapshot}}, effects_));
  ASSERT_EQ(app_.peers.size(), 1u);
  EXPECT_EQ(app_.peers[0].name, "Ann");
  EXPECT_EQ(app_.transfers.size(), 1u);
  EXPECT_TRUE(app_.transfers.contains("t2"));
  ASSERT_EQ(app_.offers.size(), 1u);
  EXPECT_EQ(app_.unread.at("a"), 2u);
  EXPECT_FALSE(app_.conversations.contains("stale"));
  EXPECT_TRUE(app_.conversations.contains(app_.current)) << "the shown one is read again";
}

}  // namespace
}  // namespace vq::tui
