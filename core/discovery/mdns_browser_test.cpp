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
constexpr Ipv4Address kForger = {192, 168, 1, 66};

// The default TTL of 4500 equals kLongestTtl, so the PTR outlives the 120-second SRV and A records
// that the removal tests let run out.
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

std::string device_name(int n) { return "d" + std::to_string(n) + "._parcelwick2._tcp.local."; }

// Device `n` as its host at `address` announces it: PTR, SRV, TXT and address.
Message device(int n, Ipv4Address address) {
  const std::string instance = device_name(n);
  const std::string host = "h" + std::to_string(n) + ".local.";
  return response(
      {rr(name(kType), PtrData{name(instance.c_str())}, 4500)},
      {rr(name(instance.c_str()), SrvData{0, 0, 47821, name(host.c_str())}, 120, true),
       rr(name(instance.c_str()), TxtData{{"id=d" + std::to_string(n), "proto=2"}}, 4500, true),
       rr(name(host.c_str()), AData{address}, 120, true)});
}

class MdnsBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.set_interfaces(now_, {interface(2, {192, 168, 1, 10})});
    b_.browse(now_, name(kType));
  }
  // By default a message comes from kPeer on interface 2, the one that SetUp configures.
  void receive(const Message& m, Received from = from_peer(2, kPeer)) {
    b_.on_message(now_, from, m);
  }
  // Later tests depend on now_ moving forward: run_for(999ms) followed by run_for(1ms) lands
  // exactly on the one-second goodbye grace.
  std::vector<Sent> run_for(MdnsClock::duration d) { return run_until(b_, now_, now_ + d); }

  Instant now_ = kStart;
  MdnsBrowser b_{11};
};

TEST_F(MdnsBrowserTest, AsksForTheTypeSoonThenAtDoublingGaps) {
  // The first query comes 20-120 ms in, and the next ones follow 1, 2, 4 and 8 s after it, so all
  // five fall before about 15.12 s and the sixth, 16 s later, falls outside.
  std::vector<Sent> sent = run_for(16s);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_GE(sent[0].at - kStart, 20ms);
  EXPECT_LE(sent[0].at - kStart, 120ms);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    // With i = 1 the gap is 1 << 0 = 1 s; with i = 4 it is 8 s.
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

  // The same records again change nothing the instance resolves to, so no event is reported.
  receive(response({ptr()}, {srv(), txt(), a()}));
  EXPECT_TRUE(b_.take_events().empty());

  now_ += 2s;
  // The TXT alone changes what the instance resolves to, so it is reported once more, now with
  // dn=New.
  receive(response({txt({"id=mz4q", "proto=2", "dn=New"})}));
  events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(find_property(std::get<BrowseEvent::Resolved>(events[0].value).txt, "dn"), "New");
}

TEST_F(MdnsBrowserTest, AsksForWhatAResponseLeftOut) {
  run_for(200ms);  // the first browse query
  // The PTR alone brings in an instance with no SRV or TXT, and both are asked for at once in one
  // query holding two questions.
  receive(response({ptr()}));
  std::vector<Message> asked = sent_now(b_);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].questions.size(), 2u);
  EXPECT_EQ(asked[0].questions[0].type, RrType::kSrv);
  EXPECT_EQ(asked[0].questions[1].type, RrType::kTxt);

  // The SRV names kHost, whose address is still missing. The lookup gap starts at kFirstQueryGap,
  // so the A question comes within the next 1.1 s rather than at once.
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
  // Without an IPv4 address the instance is not complete, so nothing is reported yet.
  EXPECT_TRUE(b_.take_events().empty());
  receive(response({a()}));
  EXPECT_EQ(b_.take_events().size(), 1u);
}

TEST_F(MdnsBrowserTest, AGoodbyeRemovesTheServiceASecondLater) {
  receive(response({ptr()}, {srv(), txt(), a()}));
  b_.take_events();
  // A TTL of 0 is a goodbye: the PTR stays for kGoodbyeGrace, so the removal comes at exactly 1 s.
  receive(response({ptr(kInstance, 0)}));
  run_for(999ms);
  EXPECT_TRUE(b_.take_events().empty());
  run_for(1ms);
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (BrowseEvent{BrowseEvent::Removed{kType, kInstance}}));
  // The SRV, TXT and A record go too, since only this instance used them.
  EXPECT_EQ(b_.cached_records(), 0u);
}

TEST_F(MdnsBrowserTest, RefreshesARecordFourTimesBeforeItsTtlRunsOut) {
  ResourceRecord short_srv = srv();
  short_srv.ttl = 100;
  // With a TTL of 100 s, the SRV refreshes fall at 80, 85, 90 and 95 s, each plus up to 2 percent
  // of 100 s, which is 2 s. Only SRV questions are counted, although the PTR is refreshed as well.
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
    // For i = 2, the window runs from 90 000 ms to 92 000 ms after kStart.
    auto low = std::chrono::milliseconds(80'000 + 5'000 * static_cast<int>(i));
    EXPECT_GE(refreshes[i] - kStart, low) << i;
    EXPECT_LE(refreshes[i] - kStart, low + 2s) << i;
  }
  EXPECT_TRUE(b_.take_events().empty());
  // At 100 s the PTR and SRV run out unanswered, and the instance is removed.
  run_for(1s);  // no answer came: the PTR's TTL has run out
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (BrowseEvent{BrowseEvent::Removed{kType, kInstance}}));
}

TEST_F(MdnsBrowserTest, AServiceWhoseShortLivedRecordsRunOutIsRemovedBeforeItsPtr) {
  receive(response({ptr()}, {srv(), txt(), a()}));
  ASSERT_EQ(b_.take_events().size(), 1u);
  // The SRV and A record carry 120-second TTLs, so at 119 s they are still cached while the
  // 4500-second PTR stays well within its life.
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
  // This arrives after the first query. The next query, 1 s later, lists only the PTR as a known
  // answer, with its TTL counted down by the second or so that has passed.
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
    const Ipv4Address host = {192, 168, 1, static_cast<std::uint8_t>(100 + i % 10)};
    // 100 PTRs come from ten senders, ten each, which keeps every sender under
    // kMaxInstancesPerSource.
    receive(response({ptr(instance.c_str())}), from_peer(2, host));
  }
  // Drops the SRV and TXT questions these PTRs set off, so that only the browse query is examined.
  b_.take_packets();
  std::vector<Sent> sent = run_for(200ms);
  ASSERT_GT(sent.size(), 1u);
  std::size_t known = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_LE(sent[i].packet.bytes.size(), kMdnsPacketLimit);
    // Known answers that do not fit one packet go on in later packets. Each packet but the last is
    // flagged truncated, and only the first carries the question.
    EXPECT_EQ((sent[i].message.flags & kFlagTruncated) != 0, i + 1 < sent.size()) << i;
    EXPECT_EQ(sent[i].message.questions.size(), i == 0 ? 1u : 0u);
    known += sent[i].message.answers.size();
  }
  EXPECT_EQ(known, 100u);
}

TEST_F(MdnsBrowserTest, TakesOnlyWhatABrowseWantsFromWhereMdnsSpeaks) {
  // The first is from source port 40000, not 5353; the second, with false, is not addressed to the
  // mDNS group. Both are ignored.
  receive(response({ptr()}, {srv(), txt(), a()}), from_peer(2, kPeer, 40000));
  receive(response({ptr()}, {srv(), txt(), a()}), from_peer(2, kPeer, kMdnsPort, false));
  // None of these records is wanted: a PTR of an unbrowsed type, an address of a host that no SRV
  // names, and a TXT of an instance that no PTR brought in.
  receive(response({rr(name("_other._tcp.local."), PtrData{name("x._other._tcp.local.")}, 4500),
                    rr(name("stranger.local."), AData{kPeer}, 120),
                    rr(name("x._parcelwick2._tcp.local."), TxtData{{"a=b"}}, 4500)}));
  EXPECT_EQ(b_.cached_records(), 0u);
  EXPECT_TRUE(b_.take_events().empty());
}

TEST_F(MdnsBrowserTest, AFloodOfRecordsStaysWithinTheBounds) {
  receive(response({ptr()}, {srv(), txt(), a()}));
  ASSERT_EQ(b_.take_events().size(), 1u);
  for (int i = 0; i < 2000; ++i) {
    std::string instance = "x" + std::to_string(i) + "._parcelwick2._tcp.local.";
    // The forger keeps kMaxInstancesPerSource (32) instances, each new one taking the place of its
    // own oldest.
    receive(response({ptr(instance.c_str())}), from_peer(2, kForger));
  }
  std::vector<ResourceRecord> addresses;
  for (int i = 1; i <= 100; ++i)
    addresses.push_back(a({192, 168, 1, static_cast<std::uint8_t>(i)}));
  // Only kMaxRecordsPerName (16) addresses of kHost are kept, counting the kPeer address already
  // cached, so 3 + 16 + 32 = 51 records are cached.
  receive(response(addresses));
  // The device's PTR, SRV and TXT, its first addresses, and the forger's share of PTRs.
  EXPECT_EQ(b_.cached_records(), 3 + kMaxRecordsPerName + kMaxInstancesPerSource);
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& resolved = std::get<BrowseEvent::Resolved>(events[0].value);
  ASSERT_EQ(resolved.addresses.size(), kMaxRecordsPerName);
  // The addresses changed, so the device is reported again, and kPeer comes first because it is
  // the address its host sent from.
  EXPECT_EQ(resolved.addresses[0], kPeer) << "the address its host sent from comes first";
}

TEST_F(MdnsBrowserTest, ForgedPtrsWithTheLongestTtlNeitherFillTheTableNorStay) {
  // 256 PTRs in four datagrams, with a TTL of 2^31 - 1 seconds.
  for (int d = 0; d < 4; ++d) {
    std::vector<ResourceRecord> ptrs;
    for (int i = 0; i < 64; ++i) {
      std::string instance = "f" + std::to_string(64 * d + i) + "._parcelwick2._tcp.local.";
      // The TTL of 0x7FFFFFFF is cut to kLongestTtl, so these records cannot outlive 4500 s.
      ptrs.push_back(ptr(instance.c_str(), 0x7FFFFFFF));
    }
    receive(response(ptrs), from_peer(2, kForger));
  }
  // The forger holds only 32 of the 256 places, so the device finds room.
  receive(response({ptr()}, {srv(), txt(), a()}));
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u) << "a device announced after the flood was not found";
  EXPECT_EQ(std::get<BrowseEvent::Resolved>(events[0].value).full_name, kInstance);

  // After 4500 s every record is gone, the device's own included, since no refresh is answered.
  run_for(std::chrono::seconds(kLongestTtl));
  EXPECT_EQ(b_.cached_records(), 0u) << "the forged records outlived the longest TTL";
}

TEST_F(MdnsBrowserTest, TakesOnlyAddressesOfTheLinkTheirHostSentItselfFirst) {
  receive(response({ptr()}, {srv(), txt(), a({0, 0, 0, 0}),  // this host, to a socket
                             a({127, 0, 0, 1}),              // the loopback
                             a({224, 0, 0, 251}),            // multicast
                             a({255, 255, 255, 255}),        // the limited broadcast
                             a({192, 168, 1, 255}),          // the link's broadcast
                             a({192, 168, 1, 0}),            // the link's network
                             a({10, 9, 9, 9}),               // another network
                             a({169, 254, 3, 4}),            // link-local on a routed link
                             a({192, 168, 1, 5}), a()}));
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<BrowseEvent::Resolved>(events[0].value).addresses,
            (std::vector<Ipv4Address>{kPeer, {192, 168, 1, 5}}));
  // A record that arrived by another interface is judged by that one's link.
  b_.set_interfaces(now_, {interface(2, {192, 168, 1, 10}), interface(3, {10, 9, 9, 1})});
  receive(response({a({10, 9, 9, 9})}), from_peer(2));
  receive(response({a({192, 168, 1, 6})}), from_peer(3, {10, 9, 9, 2}));
  EXPECT_TRUE(b_.take_events().empty());
  receive(response({a({10, 9, 9, 9})}), from_peer(3, {10, 9, 9, 2}));
  events = b_.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<BrowseEvent::Resolved>(events[0].value).addresses,
            (std::vector<Ipv4Address>{kPeer, {10, 9, 9, 9}, {192, 168, 1, 5}}));
}

TEST_F(MdnsBrowserTest, OneSourceHoldsAnEighthOfTheTableAndGivesUpItsOwnOldest) {
  const Ipv4Address proxy = {192, 168, 1, 30};
  const int sent = static_cast<int>(kMaxInstancesPerSource) + 3;
  // The 33rd, 34th and 35th devices take the places of d0, d1 and d2. That gives 35 Resolved and 3
  // Removed events, 38 in all.
  for (int i = 0; i < sent; ++i) receive(device(i, proxy), from_peer(2, proxy));
  std::vector<BrowseEvent> events = b_.take_events();
  std::vector<std::string> removed;
  for (const BrowseEvent& e : events) {
    if (const auto* r = std::get_if<BrowseEvent::Removed>(&e.value))
      removed.push_back(r->full_name);
  }
  EXPECT_EQ(removed, (std::vector<std::string>{device_name(0), device_name(1), device_name(2)}));
  EXPECT_EQ(events.size(), static_cast<std::size_t>(sent) + 3);
  // Another source still finds room.
  receive(response({ptr()}, {srv(), txt(), a()}));
  EXPECT_EQ(b_.take_events().size(), 1u);
}

TEST_F(MdnsBrowserTest, AFullTableGivesUpWhatNeverResolvedFirstThenTheBusiestSourcesOldest) {
  // Seven sources with one device each, the oldest; one with a full share; then others with a
  // device less, up to a full table.
  std::size_t held = 0;
  int n = 0;
  auto fill = [&](std::uint8_t source, std::size_t count) {
    // Filling stops at 255 instances: 7 single devices, then 32 from source 120, then 31 each from
    // sources 121 to 126, then 30 from 127.
    for (std::size_t i = 0; i < count && held < kMaxInstances - 1; ++i, ++held) {
      receive(device(n++, {192, 168, 1, source}), from_peer(2, {192, 168, 1, source}));
    }
  };
  for (std::uint8_t s = 100; s < 107; ++s) fill(s, 1);
  const int busiest_first = n;
  fill(120, kMaxInstancesPerSource);
  for (std::uint8_t s = 121; held < kMaxInstances - 1; ++s) fill(s, kMaxInstancesPerSource - 1);
  // The last place: a PTR that never resolves.
  receive(response({ptr("bare._parcelwick2._tcp.local.")}), from_peer(2, {192, 168, 1, 99}));
  b_.take_events();

  // The bare PTR fills the 256th place. It never resolved, so it goes first, and without an event
  // since it was never reported.
  receive(device(n++, {192, 168, 1, 200}), from_peer(2, {192, 168, 1, 200}));
  std::vector<BrowseEvent> events = b_.take_events();
  ASSERT_EQ(events.size(), 1u) << "the PTR that never resolved goes, unreported";
  EXPECT_TRUE(std::holds_alternative<BrowseEvent::Resolved>(events[0].value));

  // Every instance has now resolved. Source 120 holds the most, 32, so its oldest goes rather than
  // d0 from source 100.
  receive(device(n++, {192, 168, 1, 201}), from_peer(2, {192, 168, 1, 201}));
  events = b_.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (BrowseEvent{BrowseEvent::Removed{kType, device_name(busiest_first)}}))
      << "the oldest of the source holding the most goes, not the oldest of all";
  EXPECT_TRUE(std::holds_alternative<BrowseEvent::Resolved>(events[1].value));
}

}  // namespace
}  // namespace vq::discovery
