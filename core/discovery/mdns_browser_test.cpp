#include "core/discovery/mdns_browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/discovery/mdns_test_support.h"

namespace vq::discovery {
namespace {

using namespace testing;

const char* const kType = "_parcelwick2._tcp.local.";
const char* const kInstance = "office_pc-mz4q7d2a._parcelwick2._tcp.local.";
const char* const kHost = "vq-mz4q.local.";
constexpr Ipv4Address kPeer = {192, 168, 1, 20};

ResourceRecord ptr(const char* instance = kInstance, std::uint32_t ttl = 4500) {
  return rr(name(kType), PtrData{name(instance)}, ttl);
}
ResourceRecord srv(std::uint16_t port = 47821) {
  return rr(name(kInstance), SrvData{0, 0, port, name(kHost)}, 120, true);
}
ResourceRecord txt(std::vector<std::string> strings = {"id=mz4q", "proto=2"}) {
  return rr(name(kInstance), TxtData{std::move(strings)}, 4500, true);
}
ResourceRecord a(Ipv4Address address = kPeer) { return rr(name(kHost), AData{address}, 120, true); }

class MdnsBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.set_interfaces(now_, {interface(2, {192, 168, 1, 10})});
    b_.browse(now_, name(kType));
  }
  void receive(const Message& m, Received from = from_peer(2, kPeer)) {
    b_.on_message(now_, from, m);
  }
  std::vector<Sent> run_for(MdnsClock::duration d) { return run_until(b_, now_, now_ + d); }

  Instant now_ = kStart;
  MdnsBrowser b_{11};
};

TEST_F(MdnsBrowserTest, AsksForTheTypeSoonThenAtDoublingGaps) {
  std::vector<Sent> sent = run_for(16s);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_GE(sent[0].at - kStart, 20ms);
  EXPECT_LE(sent[0].at - kStart, 120ms);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].at - sent[i - 1].at, std::chrono::seconds(1 << (i - 1)));
  }
  for (const Sent& s : sent) {
    ASSERT_EQ(s.message.questions.size(), 1u);
    EXPECT_EQ(name_text(s.message.questions[0].name), kType);
    EXPECT_EQ(s.message.questions[0].type, RrType::kPtr);
    EXPECT_FALSE(s.message.questions[0].unicast_reply);
    EXPECT_EQ(s.packet.interface, 2);
    EXPECT_FALSE(s.packet.unicast);
  }
}

TEST_F(MdnsBrowserTest, ResolvesAServiceOnceAndAgainWhenItChanges) {
  receive(response({ptr()}, {srv(), txt(), a()}));
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& resolved = std::get<BrowseEvent::Resolved>(events[0].value);
  EXPECT_EQ(resolved.type, kType);
  EXPECT_EQ(resolved.full_name, kInstance);
  EXPECT_EQ(resolved.port, 47821);
  EXPECT_EQ(resolved.addresses, std::vector<Ipv4Address>{kPeer});
  EXPECT_EQ(find_property(resolved.txt, "id"), "mz4q");

  receive(response({ptr()}, {srv(), txt(), a()}));
  EXPECT_TRUE(b_.take_events().empty());

  now_ += 2s;
  receive(response({txt({"id=mz4q", "proto=2", "dn=New"})}));
  events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(find_property(std::get<BrowseEvent::Resolved>(events[0].value).txt, "dn"), "New");
}

TEST_F(MdnsBrowserTest, AsksForWhatAResponseLeftOut) {
  run_for(200ms);  // the first browse query
  receive(response({ptr()}));
  std::vector<Message> asked = sent_now(b_);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].questions.size(), 2u);
  EXPECT_EQ(asked[0].questions[0].type, RrType::kSrv);
  EXPECT_EQ(asked[0].questions[1].type, RrType::kTxt);

  receive(response({srv(), txt()}));
  EXPECT_TRUE(sent_now(b_).empty()) << "asked again within the second";
  std::vector<Sent> later = run_for(1100ms);
  bool asked_address = false;
  for (const Sent& s : later) {
    for (const Question& q : s.message.questions) {
      if (q.type == RrType::kA && name_text(q.name) == kHost) asked_address = true;
    }
  }
  EXPECT_TRUE(asked_address);
  EXPECT_TRUE(b_.take_events().empty());
  receive(response({a()}));
  EXPECT_EQ(b_.take_events().size(), 1u);
}

TEST_F(MdnsBrowserTest, AGoodbyeRemovesTheServiceASecondLater) {
  receive(response({ptr()}, {srv(), txt(), a()}));
  b_.take_events();
  receive(response({ptr(kInstance, 0)}));
  run_for(999ms);
  EXPECT_TRUE(b_.take_events().empty());
  run_for(1ms);
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (BrowseEvent{BrowseEvent::Removed{kType, kInstance}}));
  EXPECT_EQ(b_.cached_records(), 0u);
}

TEST_F(MdnsBrowserTest, RefreshesARecordFourTimesBeforeItsTtlRunsOut) {
  ResourceRecord short_srv = srv();
  short_srv.ttl = 100;
  receive(response({ptr(kInstance, 100)}, {short_srv, txt(), a()}));
  b_.take_events();
  std::vector<Instant> refreshes;
  for (const Sent& s : run_for(99s)) {
    for (const Question& q : s.message.questions) {
      if (q.type == RrType::kSrv) refreshes.push_back(s.at);
    }
  }
  ASSERT_EQ(refreshes.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    auto low = std::chrono::milliseconds(80'000 + 5'000 * static_cast<int>(i));
    EXPECT_GE(refreshes[i] - kStart, low) << i;
    EXPECT_LE(refreshes[i] - kStart, low + 2s) << i;
  }
  EXPECT_TRUE(b_.take_events().empty());
  run_for(1s);  // no answer came: the PTR's TTL has run out
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (BrowseEvent{BrowseEvent::Removed{kType, kInstance}}));
}

TEST_F(MdnsBrowserTest, AServiceWhoseShortLivedRecordsRunOutIsRemovedBeforeItsPtr) {
  receive(response({ptr()}, {srv(), txt(), a()}));
  ASSERT_EQ(b_.take_events().size(), 1u);
  run_for(119s);  // the refreshes of the SRV and the address go unanswered
  EXPECT_TRUE(b_.take_events().empty());
  run_for(1s);
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (BrowseEvent{BrowseEvent::Removed{kType, kInstance}}));
  // Back with its records: resolved again.
  receive(response({ptr()}, {srv(), a()}));
  events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<BrowseEvent::Resolved>(events[0].value));
}

TEST_F(MdnsBrowserTest, ListsWhatItKnowsInItsQueries) {
  run_for(200ms);
  receive(response({ptr(kInstance, 4500)}, {srv(), txt(), a()}));
  std::vector<Sent> sent = run_for(1s);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].message.answers.size(), 1u);
  EXPECT_TRUE(same_record(sent[0].message.answers[0], ptr()));
  EXPECT_LE(sent[0].message.answers[0].ttl, 4500u);
  EXPECT_GE(sent[0].message.answers[0].ttl, 4498u);
}

TEST_F(MdnsBrowserTest, KnownAnswersThatDoNotFitGoOnInTruncatedMessages) {
  for (int i = 0; i < 100; ++i) {
    std::string instance =
        "device-with-a-long-name-" + std::to_string(i) + "._parcelwick2._tcp.local.";
    receive(response({ptr(instance.c_str())}));
  }
  b_.take_packets();
  std::vector<Sent> sent = run_for(200ms);
  ASSERT_GT(sent.size(), 1u);
  std::size_t known = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_LE(sent[i].packet.bytes.size(), kMdnsPacketLimit);
    EXPECT_EQ((sent[i].message.flags & kFlagTruncated) != 0, i + 1 < sent.size()) << i;
    EXPECT_EQ(sent[i].message.questions.size(), i == 0 ? 1u : 0u);
    known += sent[i].message.answers.size();
  }
  EXPECT_EQ(known, 100u);
}

TEST_F(MdnsBrowserTest, TakesOnlyWhatABrowseWantsFromWhereMdnsSpeaks) {
  receive(response({ptr()}, {srv(), txt(), a()}), from_peer(2, kPeer, 40000));
  receive(response({ptr()}, {srv(), txt(), a()}), from_peer(2, kPeer, kMdnsPort, false));
  receive(response({rr(name("_other._tcp.local."), PtrData{name("x._other._tcp.local.")}, 4500),
                    rr(name("stranger.local."), AData{kPeer}, 120),
                    rr(name("x._parcelwick2._tcp.local."), TxtData{{"a=b"}}, 4500)}));
  EXPECT_EQ(b_.cached_records(), 0u);
  EXPECT_TRUE(b_.take_events().empty());
}

TEST_F(MdnsBrowserTest, AFloodOfRecordsStaysWithinTheBounds) {
  receive(response({ptr()}, {srv(), txt()}));
  for (int i = 0; i < 2000; ++i) {
    std::string instance = "x" + std::to_string(i) + "._parcelwick2._tcp.local.";
    receive(response({ptr(instance.c_str())}));
  }
  std::vector<ResourceRecord> addresses;
  for (int i = 0; i < 100; ++i) addresses.push_back(a({10, 0, 0, static_cast<std::uint8_t>(i)}));
  receive(response(addresses));
  // Every instance's PTR, then one SRV, one TXT and the first addresses of the one host.
  EXPECT_EQ(b_.cached_records(), kMaxInstances + 2 + kMaxRecordsPerName);
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<BrowseEvent::Resolved>(events[0].value).addresses.size(), kMaxRecordsPerName);
}

}  // namespace
}  // namespace vq::discovery
