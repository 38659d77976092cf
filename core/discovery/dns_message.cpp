/*
 * Turns DNS messages into bytes and back. Decoding runs from decode_message through read_question
 * and read_records, which read a name first and then its fixed fields; read_name follows
 * compression pointers, and read_data turns the rdata into one RecordData alternative by type.
 * Encoding goes through MessageBuilder: try_add writes each entry straight into the output and
 * takes the whole entry back when the limit is passed, while put_name shares name suffixes through
 * the offsets_ map. The header counts stay zero until finish writes them, so the bytes form a
 * valid message only after finish.
 */
#include "core/discovery/dns_message.h"

#include <cassert>
#include <utility>

#include "core/storage/unicode.h"

namespace vq::discovery {
namespace {

// The top bit of a question's class asks for a unicast reply; of a record's, flushes caches.
constexpr std::uint16_t kClassTopBit = 0x8000;
// A length byte whose top two bits are both set begins a compression pointer instead of a label.
constexpr std::uint8_t kPointerBits = 0xC0;
// A compression pointer holds 14 bits of offset.
constexpr std::size_t kMaxPointerOffset = 0x3FFF;

// Every decoding failure has kind kInvalidData; the text tells which rule was broken.
Status invalid(const char* text) { return Status::io(ErrorKind::kInvalidData, text); }
Status truncated() { return invalid("truncated message"); }

using Bytes = std::span<const std::uint8_t>;

// Big-endian, so bytes {0x12, 0x34} give 0x1234; each caller checks the bounds before calling.
std::uint16_t get_u16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t get_u32(Bytes b, std::size_t at) {
  return (std::uint32_t{get_u16(b, at)} << 16) | get_u16(b, at + 2);
}

// Reads the name at `pos` of `msg`, moving `pos` past it (past its first pointer when it has
// one). Each pointer must point before the start of the run of labels that led to it, so
// every jump goes strictly backwards and a chain of pointers ends.
Status read_name(Bytes msg, std::size_t& pos, DnsName& out) {
  DnsName name;
  // The count starts at 1 for the closing zero byte, and each label adds its length byte and its
  // bytes, so three labels of 63 bytes give 1 + 3 * 64 = 193.
  std::size_t length = 1;
  std::size_t p = pos;
  // Example: a name at offset 41 holding 1 'x' C0 0C jumps to 12, which is below 41; from there,
  // any further pointer would have to point below 12.
  std::size_t run_start = pos;
  bool jumped = false;
  for (;;) {
    if (p >= msg.size()) return truncated();
    std::uint8_t label = msg[p];
    if (label == 0) {
      // The zero byte ends the name in place only when no pointer was followed; otherwise pos
      // already stands after the first pointer.
      if (!jumped) pos = p + 1;
      break;
    }
    if ((label & kPointerBits) == kPointerBits) {
      if (p + 1 >= msg.size()) return truncated();
      // The low 14 bits of the two bytes are the offset, so C0 0C gives 12.
      std::size_t target = get_u16(msg, p) & kMaxPointerOffset;
      if (target >= run_start) return invalid("bad compression pointer");
      // Only the first pointer moves pos, because the name ends in the message where that pointer
      // ends, wherever the pointer leads.
      if (!jumped) pos = p + 2;
      jumped = true;
      run_start = target;
      p = target;
      continue;
    }
    // Length bytes with only one of the top two bits set (0x40 or 0x80) are refused, which also
    // keeps every label at 63 bytes or fewer.
    if ((label & kPointerBits) != 0) return invalid("bad label");
    // The label's bytes must lie inside the message; the byte after them is checked on the next
    // pass.
    if (p + 1 + label > msg.size()) return truncated();
    length += 1 + label;
    if (length > kMaxNameBytes) return invalid("name longer than 255 bytes");
    name.labels.emplace_back(reinterpret_cast<const char*>(msg.data() + p + 1), label);
    p += 1 + label;
  }
  out = std::move(name);
  return Status();
}

// Reads an A or AAAA record's address from msg[pos, end).
template <class Data>
Status read_address(Bytes msg, std::size_t pos, std::size_t end, RecordData& out) {
  Data d;
  // The rdata must be exactly 4 bytes for A or 16 for AAAA; any other length is refused rather
  // than cut or padded.
  if (end - pos != d.address.size()) return invalid("bad record data");
  std::copy(msg.begin() + pos, msg.begin() + end, d.address.begin());
  out = d;
  return Status();
}

// Reads the rdata of a record of `type` from msg[pos, end).
Status read_data(Bytes msg, std::size_t pos, std::size_t end, std::uint16_t type, RecordData& out) {
  switch (static_cast<RrType>(type)) {
    case RrType::kA:
      return read_address<AData>(msg, pos, end, out);
    case RrType::kAaaa:
      return read_address<AaaaData>(msg, pos, end, out);
    case RrType::kPtr: {
      PtrData ptr;
      // The name is read against the whole message, since it may point anywhere before it; the
      // check after it requires the name to end exactly at the rdata's end.
      VQ_TRY(read_name(msg, pos, ptr.target));
      if (pos != end) return invalid("bad record data");
      out = std::move(ptr);
      return Status();
    }
    case RrType::kSrv: {
      // Six fixed bytes come first, then at least one byte of name (the root's zero byte).
      if (end - pos < 7) return invalid("bad record data");
      SrvData srv;
      srv.priority = get_u16(msg, pos);
      srv.weight = get_u16(msg, pos + 2);
      srv.port = get_u16(msg, pos + 4);
      pos += 6;
      VQ_TRY(read_name(msg, pos, srv.target));
      if (pos != end) return invalid("bad record data");
      out = std::move(srv);
      return Status();
    }
    case RrType::kTxt: {
      TxtData txt;
      // Empty rdata gives no strings; each length byte must leave its string's bytes inside the
      // rdata.
      while (pos < end) {
        std::size_t length = msg[pos];
        if (pos + 1 + length > end) return invalid("bad record data");
        txt.strings.emplace_back(reinterpret_cast<const char*>(msg.data() + pos + 1), length);
        pos += 1 + length;
      }
      out = std::move(txt);
      return Status();
    }
    default:
      // Types with no case here, NSEC among them, keep their rdata whole and unchecked.
      out = OtherData{type, std::vector<std::uint8_t>(msg.begin() + pos, msg.begin() + end)};
      return Status();
  }
}

Status read_question(Bytes msg, std::size_t& pos, Question& out) {
  Question q;
  VQ_TRY(read_name(msg, pos, q.name));
  if (pos + 4 > msg.size()) return truncated();
  q.type = static_cast<RrType>(get_u16(msg, pos));
  std::uint16_t qclass = get_u16(msg, pos + 2);
  // For example, 0x8001 gives class 1 with unicast_reply set.
  q.qclass = qclass & ~kClassTopBit;
  q.unicast_reply = (qclass & kClassTopBit) != 0;
  pos += 4;
  out = std::move(q);
  return Status();
}

Status read_record(Bytes msg, std::size_t& pos, ResourceRecord& out) {
  ResourceRecord r;
  VQ_TRY(read_name(msg, pos, r.name));
  // Type, class, TTL and rdata length take 10 bytes after the name.
  if (pos + 10 > msg.size()) return truncated();
  std::uint16_t type = get_u16(msg, pos);
  std::uint16_t rclass = get_u16(msg, pos + 2);
  r.rclass = rclass & ~kClassTopBit;
  r.cache_flush = (rclass & kClassTopBit) != 0;
  r.ttl = get_u32(msg, pos + 4);
  // The sender's rdata length is checked against the message before the rdata is read. read_data
  // gets this bound, and each of its cases either uses the whole span or refuses it.
  std::size_t end = pos + 10 + get_u16(msg, pos + 8);
  if (end > msg.size()) return truncated();
  VQ_TRY(read_data(msg, pos + 10, end, type, r.data));
  pos = end;
  out = std::move(r);
  return Status();
}

Status read_records(Bytes msg, std::size_t& pos, std::size_t count,
                    std::vector<ResourceRecord>& out) {
  // No reserve(count): the count is the sender's word, the bytes are the limit.
  for (std::size_t i = 0; i < count; ++i) VQ_TRY(read_record(msg, pos, out.emplace_back()));
  return Status();
}

// Writes every label in full, with no pointers, so the bytes depend only on the name; rdata_bytes
// and same_data rely on this.
void put_name_uncompressed(std::vector<std::uint8_t>& out, const DnsName& name) {
  for (const std::string& label : name.labels) {
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
}

void put_u16_to(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_txt(std::vector<std::uint8_t>& out, const TxtData& txt) {
  // A TXT record holds at least one string; an empty one stands for none.
  if (txt.strings.empty()) out.push_back(0);
  for (const std::string& s : txt.strings) {
    assert(s.size() <= 255);
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
}

// The key of the suffix of `name` from label `from` on: each label's length and its bytes in
// lower case, so that equal suffixes share one key.
std::string suffix_key(const DnsName& name, std::size_t from) {
  // Each label's length byte keeps different label splits apart: "ab" then "c" gives \x02ab\x01c,
  // but "a" then "bc" gives \x01a\x02bc. Lower case makes "Local" and "local" share a key, so a
  // later name may point at the first spelling and decode with that case.
  std::string key;
  for (std::size_t i = from; i < name.labels.size(); ++i) {
    key += static_cast<char>(name.labels[i].size());
    key += storage::ascii_lower(name.labels[i]);
  }
  return key;
}

}  // namespace

RrType record_type(const RecordData& data) {
  struct Visitor {
    RrType operator()(const AData&) const { return RrType::kA; }
    RrType operator()(const AaaaData&) const { return RrType::kAaaa; }
    RrType operator()(const PtrData&) const { return RrType::kPtr; }
    RrType operator()(const SrvData&) const { return RrType::kSrv; }
    RrType operator()(const TxtData&) const { return RrType::kTxt; }
    // Any other type's number comes from the value stored with its bytes.
    RrType operator()(const OtherData& d) const { return static_cast<RrType>(d.type); }
  };
  return std::visit(Visitor{}, data);
}

std::vector<std::uint8_t> rdata_bytes(const RecordData& data) {
  std::vector<std::uint8_t> out;
  struct Visitor {
    std::vector<std::uint8_t>& out;
    void operator()(const AData& d) const {
      out.insert(out.end(), d.address.begin(), d.address.end());
    }
    void operator()(const AaaaData& d) const {
      out.insert(out.end(), d.address.begin(), d.address.end());
    }
    void operator()(const PtrData& d) const { put_name_uncompressed(out, d.target); }
    void operator()(const SrvData& d) const {
      put_u16_to(out, d.priority);
      put_u16_to(out, d.weight);
      put_u16_to(out, d.port);
      put_name_uncompressed(out, d.target);
    }
    void operator()(const TxtData& d) const { put_txt(out, d); }
    void operator()(const OtherData& d) const {
      out.insert(out.end(), d.bytes.begin(), d.bytes.end());
    }
  };
  std::visit(Visitor{out}, data);
  return out;
}

bool same_data(const RecordData& a, const RecordData& b) {
  // Different alternatives never match, so a PTR and an SRV with the same target differ.
  if (a.index() != b.index()) return false;
  // Names compare as DnsName values, which treat "A.local." and "a.local." as equal although their
  // bytes differ.
  if (const auto* pa = std::get_if<PtrData>(&a)) return pa->target == std::get<PtrData>(b).target;
  if (const auto* sa = std::get_if<SrvData>(&a)) {
    const auto& sb = std::get<SrvData>(b);
    return sa->priority == sb.priority && sa->weight == sb.weight && sa->port == sb.port &&
           sa->target == sb.target;
  }
  if (const auto* oa = std::get_if<OtherData>(&a)) {
    const auto& ob = std::get<OtherData>(b);
    return oa->type == ob.type && oa->bytes == ob.bytes;
  }
  // A, AAAA and TXT compare by wire bytes, so TxtData{} matches a TXT holding one empty string:
  // both give the single byte 0.
  return rdata_bytes(a) == rdata_bytes(b);
}

bool same_record(const ResourceRecord& a, const ResourceRecord& b) {
  // TTL and cache_flush are left out, so a refreshed record matches the one it refreshes.
  return a.rclass == b.rclass && a.name == b.name && same_data(a.data, b.data);
}

Result<Message> decode_message(std::span<const std::uint8_t> bytes) {
  // The counts read below need the full 12-byte header.
  if (bytes.size() < kHeaderBytes) return invalid("message too short");
  Message m;
  m.id = get_u16(bytes, 0);
  m.flags = get_u16(bytes, 2);
  // Nothing is reserved ahead for the count; a count of 0xFFFF over no bytes fails at the first
  // name.
  std::size_t questions = get_u16(bytes, 4);
  std::size_t pos = kHeaderBytes;
  for (std::size_t i = 0; i < questions; ++i) {
    VQ_TRY(read_question(bytes, pos, m.questions.emplace_back()));
  }
  VQ_TRY(read_records(bytes, pos, get_u16(bytes, 6), m.answers));
  VQ_TRY(read_records(bytes, pos, get_u16(bytes, 8), m.authorities));
  VQ_TRY(read_records(bytes, pos, get_u16(bytes, 10), m.additionals));
  return m;
}

MessageBuilder::MessageBuilder(std::uint16_t id, std::uint16_t flags, std::size_t limit)
    : limit_(limit) {
  // id and flags fill the first four bytes; resize zero-fills the four counts, which finish writes
  // later.
  assert(limit >= kHeaderBytes);
  put_u16(id);
  put_u16(flags);
  out_.resize(kHeaderBytes);
}

template <class Write>
bool MessageBuilder::try_add(Section section, Write write) {
  // Sections only move forward; going back would file an entry under the wrong count.
  assert(section >= section_);
  section_ = section;
  std::size_t size_before = out_.size();
  std::size_t added_before = added_.size();
  write();
  // When the entry is too big, the bytes are cut back and every suffix offset recorded during
  // write is forgotten, so no later name can point into bytes that are gone.
  if (out_.size() > limit_) {
    out_.resize(size_before);
    for (std::size_t i = added_before; i < added_.size(); ++i) offsets_.erase(added_[i]);
    added_.resize(added_before);
    return false;
  }
  // Only kept entries are counted.
  ++counts_[section];
  return true;
}

bool MessageBuilder::add_question(const Question& q) {
  return try_add(kQuestions, [&] {
    put_name(q.name);
    put_u16(static_cast<std::uint16_t>(q.type));
    put_u16(static_cast<std::uint16_t>(q.qclass | (q.unicast_reply ? kClassTopBit : 0)));
  });
}

bool MessageBuilder::add_answer(const ResourceRecord& r) { return add_record(kAnswers, r); }
bool MessageBuilder::add_authority(const ResourceRecord& r) { return add_record(kAuthorities, r); }
bool MessageBuilder::add_additional(const ResourceRecord& r) { return add_record(kAdditionals, r); }

bool MessageBuilder::add_record(Section section, const ResourceRecord& r) {
  return try_add(section, [&] {
    put_name(r.name);
    put_u16(static_cast<std::uint16_t>(record_type(r)));
    put_u16(static_cast<std::uint16_t>(r.rclass | (r.cache_flush ? kClassTopBit : 0)));
    put_u32(r.ttl);
    // The two-byte rdata length is written as zero first and set once the rdata's size is known.
    std::size_t length_at = out_.size();
    put_u16(0);
    // PTR and SRV targets go through put_name and may be compressed; all other data are copied as
    // rdata_bytes gives them.
    if (const auto* ptr = std::get_if<PtrData>(&r.data)) {
      put_name(ptr->target);
    } else if (const auto* srv = std::get_if<SrvData>(&r.data)) {
      put_u16(srv->priority);
      put_u16(srv->weight);
      put_u16(srv->port);
      put_name(srv->target);
    } else {
      std::vector<std::uint8_t> data = rdata_bytes(r.data);
      out_.insert(out_.end(), data.begin(), data.end());
    }
    std::size_t length = out_.size() - length_at - 2;
    // Past 65,535 bytes the message is over any limit and is taken back anyway.
    out_[length_at] = static_cast<std::uint8_t>(length >> 8);
    out_[length_at + 1] = static_cast<std::uint8_t>(length);
  });
}

std::size_t MessageBuilder::entries() const {
  return counts_[0] + counts_[1] + counts_[2] + counts_[3];
}

void MessageBuilder::set_truncated(bool truncated) {
  if (truncated) {
    // The truncated flag 0x0200 sits in the high byte of the flags, which is byte 2 of the
    // message, as 0x02.
    out_[2] |= kFlagTruncated >> 8;
  } else {
    out_[2] &= static_cast<std::uint8_t>(~(kFlagTruncated >> 8));
  }
}

std::vector<std::uint8_t> MessageBuilder::finish() && {
  // The four counts go to bytes 4 to 11, each big-endian, in section order.
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    out_[4 + 2 * i] = static_cast<std::uint8_t>(counts_[i] >> 8);
    out_[5 + 2 * i] = static_cast<std::uint8_t>(counts_[i]);
  }
  return std::move(out_);
}

void MessageBuilder::put_name(const DnsName& name) {
  // Suffixes are tried from the whole name down; the first one already written ends the name with
  // a pointer and no zero byte. For example, "x._parcelwick2._tcp.local." written after
  // "_parcelwick2._tcp.local." at offset 12 becomes 1 'x' and then C0 0C.
  for (std::size_t i = 0; i < name.labels.size(); ++i) {
    std::string key = suffix_key(name, i);
    auto found = offsets_.find(key);
    if (found != offsets_.end()) {
      put_u16(static_cast<std::uint16_t>(0xC000 | found->second));
      return;
    }
    // Only suffixes that start within the first 0x3FFF bytes are recorded, because a pointer
    // cannot reach further.
    if (out_.size() <= kMaxPointerOffset) {
      offsets_.emplace(key, static_cast<std::uint16_t>(out_.size()));
      added_.push_back(std::move(key));
    }
    const std::string& label = name.labels[i];
    out_.push_back(static_cast<std::uint8_t>(label.size()));
    out_.insert(out_.end(), label.begin(), label.end());
  }
  out_.push_back(0);
}

void MessageBuilder::put_u16(std::uint16_t v) { put_u16_to(out_, v); }

// High half first, as the wire order asks.
void MessageBuilder::put_u32(std::uint32_t v) {
  put_u16(static_cast<std::uint16_t>(v >> 16));
  put_u16(static_cast<std::uint16_t>(v));
}

std::vector<std::uint8_t> encode_message(const Message& message) {
  // With a limit of 65,535, only the message size itself bounds the message.
  MessageBuilder builder(message.id, message.flags, 65535);
  bool fits = true;
  // The add comes before &&, so every entry is tried even after one is refused.
  for (const Question& q : message.questions) fits = builder.add_question(q) && fits;
  for (const ResourceRecord& r : message.answers) fits = builder.add_answer(r) && fits;
  for (const ResourceRecord& r : message.authorities) fits = builder.add_authority(r) && fits;
  for (const ResourceRecord& r : message.additionals) fits = builder.add_additional(r) && fits;
  assert(fits);
  // Keeps fits in use when assert compiles to nothing under NDEBUG.
  static_cast<void>(fits);
  return std::move(builder).finish();
}

}  // namespace vq::discovery
