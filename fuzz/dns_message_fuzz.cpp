// Feeds arbitrary bytes to the DNS message decoder: it must refuse or accept, never crash or
// loop, and every message it accepts must come back the same through the encoder and the
// decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/discovery/dns_message.h"

namespace {

using vq::discovery::Message;
using vq::discovery::ResourceRecord;

bool same_records(const std::vector<ResourceRecord>& a, const std::vector<ResourceRecord>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_record(a[i], b[i]) || a[i].ttl != b[i].ttl || a[i].cache_flush != b[i].cache_flush) {
      return false;
    }
  }
  return true;
}

bool same_message(const Message& a, const Message& b) {
  if (a.id != b.id || a.flags != b.flags || a.questions.size() != b.questions.size()) return false;
  for (std::size_t i = 0; i < a.questions.size(); ++i) {
    const auto& qa = a.questions[i];
    const auto& qb = b.questions[i];
    if (!(qa.name == qb.name) || qa.type != qb.type || qa.qclass != qb.qclass ||
        qa.unicast_reply != qb.unicast_reply) {
      return false;
    }
  }
  return same_records(a.answers, b.answers) && same_records(a.authorities, b.authorities) &&
         same_records(a.additionals, b.additionals);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vq::Result<Message> message = vq::discovery::decode_message(std::span(data, size));
  // Names written out in full may not fit a message again when the input was large.
  if (!message.ok() || size > 16384) return 0;
  std::vector<std::uint8_t> wire = vq::discovery::encode_message(*message);
  vq::Result<Message> again = vq::discovery::decode_message(wire);
  if (!again.ok() || !same_message(*message, *again)) std::abort();
  return 0;
}
