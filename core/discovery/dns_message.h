// DNS messages as mDNS carries them (RFC 1035 section 4, RFC 6762 section 18): their records,
// an encoder with name compression and a decoder for untrusted bytes.
//
// Wire form, all numbers big-endian:
//
//   header     id(2) flags(2) questions(2) answers(2) authorities(2) additionals(2)
//   question   name  type(2) class(2)         top bit of class: a unicast reply is asked for
//   record     name  type(2) class(2) ttl(4) rdlength(2) rdata(rdlength)
//                                             top bit of class: cache-flush
//   name       labels, each a length byte (1..63) and its bytes, ended by a zero byte; or
//              ended instead by a two-byte pointer 0b11 + 14-bit offset to the rest of the
//              name earlier in the message (compression)
//   rdata      A: 4 address bytes; AAAA: 16; PTR: a name; SRV: priority(2) weight(2) port(2)
//              then a name; TXT: strings, each a length byte and its bytes; others kept as
//              bytes
//
// The decoder refuses what does not fit these rules and allocates only in proportion to the
// bytes it is given: a compression pointer must point before the start of the name (or name
// segment) it continues, so pointers cannot loop, and counts in the header are never trusted
// ahead of the bytes that hold the entries.
//
// Pure values and functions; any thread.
#ifndef VQ_CORE_DISCOVERY_DNS_MESSAGE_H_
#define VQ_CORE_DISCOVERY_DNS_MESSAGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/discovery/dns_name.h"

namespace vq::discovery {

enum class RrType : std::uint16_t {
  kA = 1,
  kPtr = 12,
  kTxt = 16,
  kAaaa = 28,
  kSrv = 33,
  kNsec = 47,
  kAny = 255,  // in questions only
};

inline constexpr std::uint16_t kClassIn = 1;

// Header flags.
inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;
inline constexpr std::uint16_t kFlagTruncated = 0x0200;
inline constexpr std::uint16_t kOpcodeMask = 0x7800;
inline constexpr std::uint16_t kRcodeMask = 0x000F;

inline constexpr std::size_t kHeaderBytes = 12;

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;

struct AData {
  Ipv4Address address{};
};
struct AaaaData {
  Ipv6Address address{};
};
struct PtrData {
  DnsName target;
};
struct SrvData {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  DnsName target;
};
struct TxtData {
  std::vector<std::string> strings;  // each at most 255 bytes
};
// Any other type, kept as its bytes (names inside them are not expanded).
struct OtherData {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> bytes;
};

using RecordData = std::variant<AData, AaaaData, PtrData, SrvData, TxtData, OtherData>;

struct Question {
  DnsName name;
  RrType type = RrType::kAny;
  std::uint16_t qclass = kClassIn;  // without the unicast bit
  bool unicast_reply = false;
};

struct ResourceRecord {
  DnsName name;
  std::uint16_t rclass = kClassIn;  // without the cache-flush bit
  bool cache_flush = false;
  std::uint32_t ttl = 0;  // seconds
  RecordData data;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<ResourceRecord> answers;
  std::vector<ResourceRecord> authorities;
  std::vector<ResourceRecord> additionals;
};

// The type a record's data makes it.
RrType record_type(const RecordData& data);
inline RrType record_type(const ResourceRecord& r) { return record_type(r.data); }

// The record's data as it stands on the wire, names written out in full.
std::vector<std::uint8_t> rdata_bytes(const RecordData& data);

// Whether two records' data are the same: equal bytes, names inside compared as names.
bool same_data(const RecordData& a, const RecordData& b);

// Whether `a` and `b` are the same record, their TTLs and cache-flush bits aside: name, class,
// type and data.
bool same_record(const ResourceRecord& a, const ResourceRecord& b);

// Decodes one message. Fails (kind kInvalidData) with "message too short", "truncated
// message", "bad label", "name longer than 255 bytes", "bad compression pointer" or "bad
// record data". Bytes after the last record are ignored.
Result<Message> decode_message(std::span<const std::uint8_t> bytes);

// Encodes a message entry by entry, compressing names against those written before, within a
// size limit: an entry that would take the message past it is refused and leaves the message
// as it was. Entries go in section order: questions, then answers, then authorities, then
// additionals. One user at a time.
class MessageBuilder {
 public:
  // REQUIRES: limit >= kHeaderBytes.
  MessageBuilder(std::uint16_t id, std::uint16_t flags, std::size_t limit);

  // Each returns false, and adds nothing, when the entry does not fit the limit.
  // REQUIRES: no entry of a later section added yet; the names are valid (is_valid_name).
  bool add_question(const Question& q);
  bool add_answer(const ResourceRecord& r);
  bool add_authority(const ResourceRecord& r);
  bool add_additional(const ResourceRecord& r);

  // Entries added so far, of every section.
  std::size_t entries() const;
  std::size_t size() const { return out_.size(); }
  // Sets or clears the truncated flag (more known answers follow in another message).
  void set_truncated(bool truncated);

  // The message's bytes. The builder is spent.
  std::vector<std::uint8_t> finish() &&;

 private:
  enum Section : std::size_t { kQuestions, kAnswers, kAuthorities, kAdditionals };
  bool add_record(Section section, const ResourceRecord& r);
  // Runs `write`; keeps what it wrote when the message stays within the limit.
  template <class Write>
  bool try_add(Section section, Write write);
  void put_name(const DnsName& name);
  void put_u16(std::uint16_t v);
  void put_u32(std::uint32_t v);

  std::vector<std::uint8_t> out_;
  std::size_t limit_;
  std::array<std::uint16_t, 4> counts_{};
  Section section_ = kQuestions;
  // Offsets of the names and name suffixes written so far, by their lower-case labels.
  std::unordered_map<std::string, std::uint16_t> offsets_;
  std::vector<std::string> added_;  // keys of offsets_ in the order they were added
};

// The whole message; names compressed. REQUIRES: it fits 65,535 bytes; valid names.
std::vector<std::uint8_t> encode_message(const Message& message);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_DNS_MESSAGE_H_
