/*
 * Drives MdnsResponder with a test clock. Each test sets the interfaces, adds the office_pc
 * service, feeds messages through on_message and advances time with run_until, then checks the
 * packets that came out: their times, flags, TTLs, sections and destinations. LiveResponder starts
 * each of its tests from a responder that has already sent its three probes and two announcements
 * on interface 2, so its queries reach the live phase. Tests without the fixture build their own
 * responder with a distinct seed, and trace probing, conflicts, tie-breaks, goodbyes and
 * per-interface addresses.
 */
#include "core/discovery/mdns_responder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/discovery/mdns_test_support.h"

namespace vq::discovery {
namespace {

using namespace testing;

constexpr Ipv4Address kOwn = {192, 168, 1, 10};
// The full service name before any rename. published() and remove() find the service under this
// key, and it stays the key after a rename.
const std::string kKey = "office_pc-mz4q7d2a._parcelwick2._tcp.local.";
// The host name that probes ask about and that A records carry; a host conflict appends -2 to its
// first label.
const char* const kOwnHost = "vq-mz4q7d2aaaaaaaaaaaaaaaaaaa.local.";

// Only responses carry this flag; probes and queries do not.
bool is_response(const Message& m) { return (m.flags & kFlagResponse) != 0; }

// A responder with office_pc registered on interface 2, run to the end of its announcements.
class LiveResponder : public ::testing::Test {
 protected:
  // run_until takes the time by reference and leaves it at the end of the run, so later tests
  // start where SetUp stopped.
  void SetUp() override {
    r_.set_interfaces(now_, {interface(2, kOwn)});
    ASSERT_TRUE(r_.add(now_, office_pc()).ok());
    // Five packets are three probes and two announcements; after 5 s the service is live and
    // nothing more is due.
    ASSERT_EQ(run_until(r_, now_, now_ + 5s).size(), 5u);
  }
  // Answers to `q` from a peer on interface 2, sent within `within`.
  std::vector<Sent> answers(const Message& q, Received from = from_peer(2),
                            MdnsClock::duration within = 1ms) {
    // The query arrives at now_ and run_until then moves now_ on by `within`. The 1 ms default
    // catches answers sent at once but not shared answers, which wait 20-120 ms.
    r_.on_message(now_, from, q);
    return run_until(r_, now_, now_ + within);
  }

  Instant now_ = kStart;
  // A fixed seed makes the random delays, and so every timing below, repeatable.
  MdnsResponder r_{7};
};

TEST(MdnsResponder, ProbesThreeTimesAQuarterSecondApartThenAnnouncesTwiceASecondApart) {
  MdnsResponder r(1);
  Instant now = kStart;
  r.set_interfaces(now, {interface(2, kOwn)});
  ASSERT_TRUE(r.add(now, office_pc()).ok());
  // A minute is far past probing and announcing, so exactly five packets shows that nothing
  // repeats on its own.
  std::vector<Sent> sent = run_until(r, now, now + 1min);
  ASSERT_EQ(sent.size(), 5u);
  // Only the first probe has a random delay; the rest follow the fixed gaps.
  EXPECT_LE(sent[0].at - kStart, 250ms);
  EXPECT_EQ(sent[1].at - sent[0].at, 250ms);
  EXPECT_EQ(sent[2].at - sent[1].at, 250ms);
  EXPECT_EQ(sent[3].at - sent[2].at, 250ms);
  EXPECT_EQ(sent[4].at - sent[3].at, 1s);
  // A live service with no pending queries leaves nothing scheduled.
  EXPECT_FALSE(r.next_wakeup());

  for (int i = 0; i < 3; ++i) {
    const Message& probe = sent[i].message;
    EXPECT_FALSE(is_response(probe));
    ASSERT_EQ(probe.questions.size(), 2u);
    EXPECT_EQ(name_text(probe.questions[0].name), kKey);
    EXPECT_EQ(probe.questions[0].type, RrType::kAny);
    // Only the first probe asks for a unicast reply.
    EXPECT_EQ(probe.questions[0].unicast_reply, i == 0);
    EXPECT_EQ(name_text(probe.questions[1].name), kOwnHost);
    // The claimed unique records travel in the authority section, so a simultaneous prober can
    // compare its claim with ours. They carry no cache-flush bit.
    ASSERT_EQ(probe.authorities.size(), 3u);  // SRV, TXT, A: the records claimed
    for (const ResourceRecord& a : probe.authorities) EXPECT_FALSE(a.cache_flush);
  }
  for (int i = 3; i < 5; ++i) {
    const Message& a = sent[i].message;
    EXPECT_EQ(a.flags, kFlagResponse | kFlagAuthoritative);
    EXPECT_FALSE(sent[i].packet.unicast);
    ASSERT_EQ(a.answers.size(), 5u);
    struct Expected {
      RrType type;
      bool flush;
      std::uint32_t ttl;
    };
    // Announcement order is the service PTR, the enumeration PTR, SRV, TXT, A. Only the three
    // unique records set cache-flush.
    const Expected expected[] = {{RrType::kPtr, false, 4500},
                                 {RrType::kPtr, false, 4500},
                                 {RrType::kSrv, true, 120},
                                 {RrType::kTxt, true, 4500},
                                 {RrType::kA, true, 120}};
    for (std::size_t j = 0; j < 5; ++j) {
      EXPECT_EQ(record_type(a.answers[j]), expected[j].type) << j;
      EXPECT_EQ(a.answers[j].cache_flush, expected[j].flush) << j;
      EXPECT_EQ(a.answers[j].ttl, expected[j].ttl) << j;
    }
    EXPECT_EQ(name_text(a.answers[1].name), "_services._dns-sd._udp.local.");
    EXPECT_EQ(std::get<SrvData>(a.answers[2].data).port, 47821);
    EXPECT_EQ(std::get<AData>(a.answers[4].data).address, kOwn);
  }
}

TEST(MdnsResponder, AnotherHostsRecordRenamesTheServiceWhileItProbes) {
  MdnsResponder r(2);
  Instant now = kStart;
  r.set_interfaces(now, {interface(2, kOwn)});
  ASSERT_TRUE(r.add(now, office_pc()).ok());
  // 300 ms is past the random delay of at most 250 ms, so the first probe has gone out.
  std::vector<Sent> first = run_until(r, now, now + 300ms);
  ASSERT_FALSE(first.empty());

  // Our own probe coming back, and a record of ours that another host repeats: no conflict.
  r.on_message(now, from_peer(2, kOwn), first[0].message);
  // Another host repeats our TXT with the same data, so it agrees with our claim and is no
  // conflict.
  r.on_message(now, from_peer(2), response({rr(name(kKey.c_str()), office_pc().txt, 4500, true)}));
  EXPECT_EQ(r.published(kKey)->instance, "office_pc-mz4q7d2a");

  // Another host holds the instance name with other data.
  r.on_message(now, from_peer(2),
               response({rr(name(kKey.c_str()), SrvData{0, 0, 1, name("other.local.")}, 120)}));
  // The first instance conflict appends " (2)" to the original label.
  EXPECT_EQ(r.published(kKey)->instance, "office_pc-mz4q7d2a (2)");
  // ... and the host name, with an address that is none of ours.
  r.on_message(now, from_peer(2), response({rr(name(kOwnHost), AData{{10, 0, 0, 1}}, 120)}));
  // A host-name conflict renames the host label separately; the instance keeps its " (2)".
  EXPECT_EQ(name_text(r.published(kKey)->host), "vq-mz4q7d2aaaaaaaaaaaaaaaaaaa-2.local.");

  std::vector<Sent> again = run_until(r, now, now + 5s);
  // Renaming restarts at the first probe, hence three probes and two announcements again.
  ASSERT_EQ(again.size(), 5u);  // probing started over under the new names
  EXPECT_EQ(name_text(again[0].message.questions[0].name),
            "office_pc-mz4q7d2a (2)._parcelwick2._tcp.local.");
  EXPECT_EQ(name_text(again[0].message.questions[1].name),
            "vq-mz4q7d2aaaaaaaaaaaaaaaaaaa-2.local.");
}

TEST(MdnsResponder, TheLoserOfASimultaneousProbeWaitsASecond) {
  // Claims are compared record by record, sorted by class, type and data: our TXT (type 16,
  // its first byte 30) against theirs.
  struct Case {
    const char* what;
    ResourceRecord theirs;
    bool we_lose;
  };
  const Case cases[] = {
      {"a TXT that sorts first", rr(name(kKey.c_str()), TxtData{{"a"}}, 4500), false},
      {"an SRV alone, of a greater type",
       rr(name(kKey.c_str()), SrvData{0, 0, 1, name(kOwnHost)}, 120), true},
  };
  for (const Case& c : cases) {
    MdnsResponder r(3);
    Instant now = kStart;
    r.set_interfaces(now, {interface(2, kOwn)});
    ASSERT_TRUE(r.add(now, office_pc()).ok());
    // 260 ms lets exactly the first probe out.
    std::vector<Sent> first = run_until(r, now, now + 260ms);
    ASSERT_EQ(first.size(), 1u);
    // The loser's wait is measured from the moment their probe arrives, which run_until has moved
    // to 260 ms.
    Instant asked = now;
    // A query asking for our name with their own claim in the authority section is a simultaneous
    // probe, and it triggers the tie-break.
    r.on_message(now, from_peer(2), query({ask(kKey.c_str(), RrType::kAny)}, {}, {c.theirs}));
    std::vector<Sent> next = run_until(r, now, now + 5s);
    ASSERT_FALSE(next.empty());
    if (c.we_lose) {
      // On a loss the responder waits kLostTieBreakWait and then probes again from the first
      // probe.
      EXPECT_EQ(next[0].at - asked, 1s) << c.what;
      EXPECT_EQ(next.size(), 5u) << c.what;  // three probes anew, two announcements
    } else {
      // On a win the schedule is untouched: the second probe comes 250 ms after the first, and
      // four packets remain.
      EXPECT_EQ(next[0].at - first[0].at, 250ms) << c.what;
      EXPECT_EQ(next.size(), 4u) << c.what;
    }
    // Neither outcome renames; a lost tie-break only delays.
    EXPECT_EQ(r.published(kKey)->instance, "office_pc-mz4q7d2a");
  }
}

TEST_F(LiveResponder, AnswersSharedRecordsAfterADelayWithWhatComesNext) {
  std::vector<Sent> sent =
      answers(query({ask("_parcelwick2._tcp.local.", RrType::kPtr)}), from_peer(2), 200ms);
  ASSERT_EQ(sent.size(), 1u);
  const Message& m = sent[0].message;
  ASSERT_EQ(m.answers.size(), 1u);
  EXPECT_EQ(name_text(std::get<PtrData>(m.answers[0].data).target), kKey);
  ASSERT_EQ(m.additionals.size(), 3u);  // SRV, TXT, A
  EXPECT_FALSE(sent[0].packet.unicast);
}

TEST_F(LiveResponder, AnswersUniqueRecordsAtOnceAtMostOnceASecond) {
  now_ += 2s;  // past the announcements' rate limit
  Message srv = query({ask(kKey.c_str(), RrType::kSrv)});
  std::vector<Sent> sent = answers(srv);
  ASSERT_EQ(sent.size(), 1u);
  // A unique-only answer goes at once, at the query's time, which is 1 ms before run_until's end.
  EXPECT_EQ(sent[0].at, now_ - 1ms);
  ASSERT_EQ(sent[0].message.answers.size(), 1u);
  EXPECT_EQ(sent[0].message.additionals.size(), 1u);  // the address
  now_ += 500ms;
  // Half a second later the record is still within its 1 s multicast gap, so nothing goes out
  // within the next millisecond.
  EXPECT_TRUE(answers(srv).empty());
  now_ += 600ms;
  // At 1.1 s after the first answer the gap is over, and exactly one packet comes out.
  EXPECT_EQ(answers(srv).size(), 1u);
}

TEST_F(LiveResponder, AnswersARecordAskedForAgainWithinASecondOnceTheSecondIsUp) {
  struct Case {
    const char* owner;
    RrType type;
    MdnsClock::duration delay;  // the most a multicast answer of this record waits
    std::size_t additionals;
  };
  const Case cases[] = {{"_parcelwick2._tcp.local.", RrType::kPtr, 120ms, 3},
                        {kKey.c_str(), RrType::kSrv, 0ms, 1}};
  for (const Case& c : cases) {
    now_ += 2s;  // past the announcements' and the last case's rate limit
    const Message q = query({ask(c.owner, c.type)});
    // The first asker; 200 ms covers the longest shared delay.
    std::vector<Sent> first = answers(q, from_peer(2, {192, 168, 1, 50}), 200ms);
    ASSERT_EQ(first.size(), 1u) << c.owner;
    // Devices that start after that answer went out ask for what they never heard.
    now_ = first[0].at + 500ms;
    // The second and third askers come within the second after the first answer.
    r_.on_message(now_, from_peer(2, {192, 168, 1, 51}), q);
    now_ += 200ms;
    r_.on_message(now_, from_peer(2, {192, 168, 1, 52}), q);
    // Runs to 2 s after the first answer, long enough for one held repeat.
    std::vector<Sent> again = run_until(r_, now_, first[0].at + 2s);
    ASSERT_EQ(again.size(), 1u) << c.owner;
    // The repeat waits out the 1 s gap and at most the record's own delay beyond it. Both later
    // askers are served by this single packet.
    EXPECT_GE(again[0].at - first[0].at, 1s) << c.owner;
    EXPECT_LE(again[0].at - first[0].at, 1s + c.delay) << c.owner;
    EXPECT_FALSE(again[0].packet.unicast);
    ASSERT_EQ(again[0].message.answers.size(), 1u) << c.owner;
    EXPECT_EQ(record_type(again[0].message.answers[0]), c.type);
    // A held answer keeps its additionals: three for the PTR, the address for the SRV.
    EXPECT_EQ(again[0].message.additionals.size(), c.additionals) << c.owner;
  }
}

TEST_F(LiveResponder, DropsAHeldAnswerThatAnotherResponderSent) {
  now_ += 2s;
  const Message q = query({ask("_parcelwick2._tcp.local.", RrType::kPtr)});
  std::vector<Sent> first = answers(q, from_peer(2), 200ms);
  ASSERT_EQ(first.size(), 1u);
  now_ = first[0].at + 500ms;
  // This query holds the PTR until its one-second gap is up.
  r_.on_message(now_, from_peer(2, {192, 168, 1, 51}), q);
  // Another responder multicasts the same answer, which serves the asker, so the held copy is
  // dropped.
  r_.on_message(now_, from_peer(2, {192, 168, 1, 60}), first[0].message);
  EXPECT_TRUE(run_until(r_, now_, first[0].at + 2s).empty());
}

TEST_F(LiveResponder, LeavesOutWhatTheAskerKnowsWithHalfItsTtlLeft) {
  now_ += 2s;
  // 2250 is exactly half of the PTR's 4500 s TTL, so the asker already knows it and it is left
  // out.
  ResourceRecord ptr = rr(name("_parcelwick2._tcp.local."), PtrData{name(kKey.c_str())}, 2250);
  EXPECT_TRUE(
      answers(query({ask("_parcelwick2._tcp.local.", RrType::kPtr)}, {ptr}), from_peer(2), 200ms)
          .empty());
  // One second below half, the asker's copy counts as stale and the PTR goes.
  ptr.ttl = 2249;
  EXPECT_EQ(
      answers(query({ask("_parcelwick2._tcp.local.", RrType::kPtr)}, {ptr}), from_peer(2), 200ms)
          .size(),
      1u);
}

TEST_F(LiveResponder, AnswersAUnicastQuestionByUnicastWhenTheRecordWentOutLately) {
  // The TXT was multicast by the announcements moments ago, well within a quarter of its TTL, so
  // the unicast bit is heeded and the answer goes to the asker on port 5353.
  std::vector<Sent> sent =
      answers(query({ask(kKey.c_str(), RrType::kTxt, true)}), from_peer(2, {192, 168, 1, 50}));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].packet.unicast);
  EXPECT_EQ(*sent[0].packet.unicast, (Ipv4Endpoint{{192, 168, 1, 50}, kMdnsPort}));
}

TEST_F(LiveResponder, AnswersALegacyResolverLikeAUnicastDnsServer) {
  Message q = query({ask(kOwnHost, RrType::kA)});
  q.id = 0x4242;
  // Port 40000 rather than 5353 marks the asker as a legacy resolver.
  std::vector<Sent> sent = answers(q, from_peer(2, {192, 168, 1, 50}, 40000, false));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].packet.unicast, (Ipv4Endpoint{{192, 168, 1, 50}, 40000}));
  const Message& m = sent[0].message;
  // The reply echoes the query's id and its question, as a unicast DNS server would.
  EXPECT_EQ(m.id, 0x4242);
  ASSERT_EQ(m.questions.size(), 1u);
  EXPECT_EQ(name_text(m.questions[0].name), kOwnHost);
  ASSERT_EQ(m.answers.size(), 1u);
  // The TTL is capped at kLegacyReplyTtl, and no cache-flush bit is set.
  EXPECT_EQ(m.answers[0].ttl, 10u);
  EXPECT_FALSE(m.answers[0].cache_flush);
}

TEST_F(LiveResponder, AnswersByUnicastOnlyAnAskerOnTheLinkAndEachRecordOnceASecond) {
  Message q = query({ask(kOwnHost, RrType::kA)});
  // Off the link (a forged source): no legacy answer, and the unicast bit is not heeded.
  EXPECT_TRUE(answers(q, from_peer(2, {10, 9, 9, 9}, 40000, false)).empty());
  std::vector<Sent> sent =
      answers(query({ask(kKey.c_str(), RrType::kTxt, true)}), from_peer(2, {10, 9, 9, 9}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].packet.unicast);

  // On the link: one answer per record and asker a second, however many the queries.
  const Received asker = from_peer(2, {192, 168, 1, 50}, 40000, false);
  EXPECT_EQ(answers(q, asker).size(), 1u);
  // Repeats from the same asker within the second get nothing, however many they are.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(answers(q, asker).empty()) << i;
  // Another asker has its own limit and is answered.
  EXPECT_EQ(answers(q, from_peer(2, {192, 168, 1, 51}, 40000, false)).size(), 1u);
  now_ += 1s;
  // After a second the first asker may be answered again.
  EXPECT_EQ(answers(q, asker).size(), 1u);
}

TEST_F(LiveResponder, SaysGoodbyeWithEveryRecordAtTtlZero) {
  ASSERT_TRUE(r_.remove(kKey).ok());
  // The goodbye goes out at once on remove, not on a timer.
  std::vector<Message> sent = sent_now(r_);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].answers.size(), 5u);
  for (const ResourceRecord& a : sent[0].answers) EXPECT_EQ(a.ttl, 0u);
  // A second remove of the same key fails, since the first one forgot the service.
  EXPECT_EQ(r_.remove(kKey).to_string(), "no service `" + kKey + "` is registered");
  // After withdrawal nothing answers for the old name, even after a second.
  EXPECT_TRUE(answers(query({ask(kKey.c_str(), RrType::kAny)}), from_peer(2), 1s).empty());
}

TEST(MdnsResponder, OwesNoGoodbyeForWhatItNeverAnnounced) {
  MdnsResponder r(4);
  Instant now = kStart;
  r.set_interfaces(now, {interface(2, kOwn)});
  ASSERT_TRUE(r.add(now, office_pc()).ok());
  // The duplicate add fails and leaves the first registration in place.
  EXPECT_EQ(r.add(now, office_pc()).to_string(), "service `" + kKey + "` is already registered");
  run_until(r, now, now + 600ms);  // probes only
  ASSERT_TRUE(r.remove(kKey).ok());
  // The service was never announced, so no goodbye is owed.
  EXPECT_TRUE(sent_now(r).empty());
  // Nothing is answered while the names are not ours yet.
  MdnsResponder probing(5);
  probing.set_interfaces(now, {interface(2, kOwn)});
  ASSERT_TRUE(probing.add(now, office_pc()).ok());
  // Clears what add queued, so that anything sent later can only come from the query.
  probing.take_packets();
  probing.on_message(now, from_peer(2), query({ask(kKey.c_str(), RrType::kAny)}));
  // A query for a name still being probed gets no answer.
  EXPECT_TRUE(sent_now(probing).empty());
}

TEST(MdnsResponder, PublishesOnEachInterfaceThatInterfacesOwnAddresses) {
  MdnsResponder r(6);
  Instant now = kStart;
  const Ipv4Address lan = {192, 168, 1, 10};
  const Ipv4Address bridge = {172, 17, 0, 1};
  // Two interfaces on different subnets, each with its own address.
  r.set_interfaces(now, {interface(2, lan), interface(5, bridge)});
  ASSERT_TRUE(r.add(now, office_pc()).ok());
  for (const Sent& s : run_until(r, now, now + 5s)) {
    for (const auto* list : {&s.message.answers, &s.message.authorities}) {
      for (const ResourceRecord& a : *list) {
        if (record_type(a) != RrType::kA) continue;
        // Each A record, in probes and announcements alike, carries the address of the interface
        // the packet leaves by.
        EXPECT_EQ(std::get<AData>(a.data).address, s.packet.interface == 2 ? lan : bridge);
      }
    }
  }
  // A new address on the LAN: the old one says goodbye there, the new one is announced.
  const Ipv4Address moved = {192, 168, 1, 11};
  r.set_interfaces(now, {interface(2, moved), interface(5, bridge)});
  std::vector<Sent> sent = run_until(r, now, now + 5s);
  // A goodbye for the lost address comes first, then announcements with the new one; there are no
  // probes.
  ASSERT_EQ(sent.size(), 3u);
  ASSERT_EQ(sent[0].message.answers.size(), 1u);
  EXPECT_EQ(sent[0].message.answers[0].ttl, 0u);
  EXPECT_EQ(std::get<AData>(sent[0].message.answers[0].data).address, lan);
  EXPECT_EQ(std::get<AData>(sent[1].message.answers.back().data).address, moved);
  // The bridge interface is unchanged and sends nothing.
  for (const Sent& s : sent) EXPECT_EQ(s.packet.interface, 2);
}

}  // namespace
}  // namespace vq::discovery
