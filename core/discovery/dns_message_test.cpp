/*
 * Checks the DNS codec. The tests cover the exact bytes of a query, a round trip through every
 * record kind and section, and what record comparison ignores. They also cover a table of
 * malformed messages with the error each gives, a name that pointers stretch past 255 bytes, and
 * the builder refusing an entry past its limit.
 */
#include "core/discovery/dns_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vq::discovery {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The result is dereferenced without a check, so only valid name text may be given.
DnsName name(const char* text) { return *name_from_text(text); }

ResourceRecord record(const char* owner, RecordData data, std::uint32_t ttl = 120) {
  ResourceRecord r;
  r.name = name(owner);
  r.ttl = ttl;
  r.data = std::move(data);
  return r;
}

// One message holds each RecordData alternative, all four sections, a question asking for a
// unicast reply and an SRV with cache_flush set, so one round trip goes through every encoder and
// decoder path. The OtherData uses type 47, which the decoder has no case for and so keeps as
// bytes.
Message full_message() {
  Message m;
  m.id = 0x1234;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.questions.push_back(Question{name("_parcelwick2._tcp.local."), RrType::kPtr, kClassIn, true});
  m.answers.push_back(record("_parcelwick2._tcp.local.",
                             PtrData{name("office_pc-mz4q7d2a._parcelwick2._tcp.local.")}, 4500));
  ResourceRecord srv = record("office_pc-mz4q7d2a._parcelwick2._tcp.local.",
                              SrvData{0, 0, 47821, name("vq-mz4q7d2a.local.")});
  srv.cache_flush = true;
  m.answers.push_back(srv);
  m.authorities.push_back(
      record("office_pc-mz4q7d2a._parcelwick2._tcp.local.", TxtData{{"id=mz4q", "proto=2", ""}}));
  m.additionals.push_back(record("vq-mz4q7d2a.local.", AData{{192, 0, 2, 7}}));
  // The AAAA bytes not listed are zero.
  m.additionals.push_back(record("vq-mz4q7d2a.local.", AaaaData{{0xfe, 0x80, 15, 1}}));
  m.additionals.push_back(record("vq-mz4q7d2a.local.", OtherData{47, {1, 2, 3}}));
  return m;
}

// same_record ignores TTL and cache_flush, so both are checked on their own; the question class is
// not compared.
void expect_same(const Message& a, const Message& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.flags, b.flags);
  ASSERT_EQ(a.questions.size(), b.questions.size());
  for (std::size_t i = 0; i < a.questions.size(); ++i) {
    EXPECT_EQ(a.questions[i].name, b.questions[i].name);
    EXPECT_EQ(a.questions[i].type, b.questions[i].type);
    EXPECT_EQ(a.questions[i].unicast_reply, b.questions[i].unicast_reply);
  }
  auto same = [](const std::vector<ResourceRecord>& x, const std::vector<ResourceRecord>& y) {
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_TRUE(same_record(x[i], y[i])) << i;
      EXPECT_EQ(x[i].ttl, y[i].ttl);
      EXPECT_EQ(x[i].cache_flush, y[i].cache_flush);
    }
  };
  same(a.answers, b.answers);
  same(a.authorities, b.authorities);
  same(a.additionals, b.additionals);
}

TEST(DnsMessage, EncodesAQueryByteForByte) {
  Message m;
  m.questions.push_back(Question{name("_parcelwick2._tcp.local."), RrType::kPtr, kClassIn, false});
  m.questions.push_back(Question{name("x._parcelwick2._tcp.local."), RrType::kSrv, kClassIn, true});
  const Bytes expected = {
      0,   0,   0,    0,   0,   2,   0,    0,   0,   0,   0,   0,  // header: two questions
      12,  '_', 'p',  'a', 'r', 'c', 'e',  'l', 'w', 'i', 'c', 'k', '2', 4, '_',
      't', 'c', 'p',  5,   'l', 'o', 'c',  'a', 'l', 0,   0,   12,  0,   1,  // PTR, IN
      1,   'x', 0xC0, 12,  0,   33,  0x80, 1,  // "x" then a pointer to offset 12; SRV, QU + IN
  };
  // The first name runs from offset 12 for 25 bytes (1+12, 1+4, 1+5 and the zero), and its type
  // and class take four more, so the second question starts at 41.
  EXPECT_EQ(encode_message(m), expected);
}

TEST(DnsMessage, EveryKindOfRecordComesBackThroughTheWire) {
  Message m = full_message();
  Bytes wire = encode_message(m);
  Result<Message> back = decode_message(wire);
  ASSERT_TRUE(back.ok()) << back.status().to_string();
  expect_same(m, *back);
  // Compression: the service type is written out once, the instance and host names once.
  std::string text(wire.begin(), wire.end());
  // find and rfind agree only when the text appears once, which shows that the later names went
  // out as pointers.
  EXPECT_EQ(text.find("_parcelwick2"), text.rfind("_parcelwick2"));
  EXPECT_EQ(text.find("vq-mz4q7d2a"), text.rfind("vq-mz4q7d2a"));
}

TEST(DnsMessage, RecordsCompareByNameClassTypeAndDataOnly) {
  // The names differ only in case, and the TTL and cache_flush differ too, yet the records match.
  ResourceRecord a = record("Vq-X.local.", AData{{10, 0, 0, 1}}, 120);
  ResourceRecord b = record("vq-x.LOCAL.", AData{{10, 0, 0, 1}}, 0);
  b.cache_flush = true;
  EXPECT_TRUE(same_record(a, b));
  b.data = AData{{10, 0, 0, 2}};
  EXPECT_FALSE(same_record(a, b));
  EXPECT_TRUE(same_data(PtrData{name("A.local.")}, PtrData{name("a.local.")}));
  EXPECT_FALSE(same_data(PtrData{name("a.local.")}, SrvData{0, 0, 0, name("a.local.")}));
  // An empty TXT is written as one zero-length string.
  EXPECT_EQ(rdata_bytes(TxtData{}), Bytes{0});
}

TEST(DnsMessage, RefusesMalformedMessages) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  const Bytes header1q = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  // Flags 0x8400 mean response and authoritative; the single count is an answer.
  const Bytes header1a = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  auto with = [](Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Each entry starts at offset 12. In "pointer forwards", C0 0E aims at 14, which is not below
  // 12. In "pointer loop", the pointer goes back to 12, where its own name began. In "PTR name
  // past its rdata", rdlength is 2 for a three-byte name.
  const Case cases[] = {
      {"short header", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "message too short"},
      {"counts without entries",
       {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "truncated message"},
      {"name cut short", with(header1q, {5, 'l', 'o', 'c'}), "truncated message"},
      {"no terminating label", with(header1q, {1, 'a'}), "truncated message"},
      {"reserved label bits", with(header1q, {0x40, 'a', 0, 0, 1, 0, 1}), "bad label"},
      {"pointer to itself", with(header1q, {0xC0, 12, 0, 1, 0, 1}), "bad compression pointer"},
      {"pointer forwards", with(header1q, {0xC0, 14, 1, 'a', 0, 0, 1, 0, 1}),
       "bad compression pointer"},
      {"pointer loop", with(header1q, {1, 'a', 0xC0, 12, 0, 1, 0, 1}), "bad compression pointer"},
      {"half a pointer", with(header1q, {0xC0}), "truncated message"},
      {"question without type", with(header1q, {0, 0, 1}), "truncated message"},
      {"record without ttl", with(header1a, {0, 0, 1, 0, 1, 0, 0}), "truncated message"},
      {"rdata past the end", with(header1a, {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 1, 2, 3}),
       "truncated message"},
      {"A of five bytes", with(header1a, {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5}),
       "bad record data"},
      {"PTR name past its rdata", with(header1a, {0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 2, 1, 'a', 0}),
       "bad record data"},
      {"SRV too short", with(header1a, {0, 0, 33, 0, 1, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0}),
       "bad record data"},
      {"TXT string past its rdata", with(header1a, {0, 0, 16, 0, 1, 0, 0, 0, 0, 0, 2, 5, 'a'}),
       "bad record data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_message(c.bytes).status().to_string(), c.error) << c.what;
  }
}

TEST(DnsMessage, RefusesANameThatPointersStretchPast255Bytes) {
  // Each name adds one 63-byte label and points at the one before: the fourth is 257 bytes.
  Bytes bytes = {0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0};
  std::size_t previous = 0;
  for (int i = 0; i < 5; ++i) {
    std::size_t at = bytes.size();
    bytes.push_back(63);
    bytes.insert(bytes.end(), 63, 'x');
    if (i == 0) {
      bytes.push_back(0);
    } else {
      // The pointer's first byte carries 0xC0 and any offset bits above the low eight. The names
      // pointed at start at 12, 81, 151 and 221: the first name takes 69 bytes with its type and
      // class, and each later one takes 70.
      bytes.push_back(static_cast<std::uint8_t>(0xC0 | (previous >> 8)));
      bytes.push_back(static_cast<std::uint8_t>(previous));
    }
    bytes.insert(bytes.end(), {0, 1, 0, 1});
    previous = at;
  }
  // read_name counts 65, 129 and 193 bytes for the first three names, so only the fourth name
  // fails.
  EXPECT_EQ(decode_message(bytes).status().to_string(), "name longer than 255 bytes");
}

TEST(DnsMessage, BuilderRefusesWhatPassesTheLimitAndKeepsTheMessageSound) {
  // The big record needs 12 + 19 + 10 + 201 = 242 bytes, past the 100 limit; the small one needs
  // 12 + 19 + 10 + 4 = 45.
  ResourceRecord big = record("big.example.local.", TxtData{{std::string(200, 'x')}});
  ResourceRecord small = record("big.example.local.", AData{{10, 0, 0, 1}});
  MessageBuilder builder(7, kFlagResponse, 100);
  EXPECT_FALSE(builder.add_answer(big));
  EXPECT_EQ(builder.size(), kHeaderBytes);
  // The refused record's names must not be pointed at.
  EXPECT_TRUE(builder.add_answer(small));
  EXPECT_EQ(builder.entries(), 1u);
  builder.set_truncated(true);
  // Without the rollback, the small record's name would be written at offset 12 as a pointer to
  // 12, its own start, which decode refuses.
  Result<Message> back = decode_message(std::move(builder).finish());
  ASSERT_TRUE(back.ok()) << back.status().to_string();
  EXPECT_EQ(back->id, 7);
  // 0x8000 | 0x0200: the truncated bit set by set_truncated is added to the flags the builder was
  // given.
  EXPECT_EQ(back->flags, kFlagResponse | kFlagTruncated);
  ASSERT_EQ(back->answers.size(), 1u);
  EXPECT_TRUE(same_record(back->answers[0], small));
}

}  // namespace
}  // namespace vq::discovery
