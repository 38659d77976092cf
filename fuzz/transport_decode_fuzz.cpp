// Feeds the transport message decoder a stream built by a script in the input: messages
// sealed with the sender's key (any type byte, any piece), long filled pieces to reach the
// frame size limit, raw garbage and flipped bits, all cut into chunks of a size the input
// chooses. The decoder must refuse or accept, never crash, and never hand out a data piece
// larger than a message can carry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/secure/message_decoder.h"
#include "core/secure/message_encoder.h"

namespace {

using vq::secure::MessageType;

vq::noise::CipherState cipher() {
  vq::crypto::AeadKey key;
  key.mutable_bytes()[0] = 1;
  return vq::noise::CipherState(key);
}

// Reads script bytes; past the end it gives zeros.
struct Script {
  std::span<const std::uint8_t> in;
  std::uint8_t byte() {
    if (in.empty()) return 0;
    std::uint8_t b = in[0];
    in = in.subspan(1);
    return b;
  }
  std::size_t u16() { return static_cast<std::size_t>(byte()) << 8 | byte(); }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    std::span<const std::uint8_t> out = in.first(std::min(n, in.size()));
    in = in.subspan(out.size());
    return out;
  }
};

std::vector<std::uint8_t> build_stream(Script& s) {
  vq::secure::MessageEncoder sender(cipher());
  std::vector<std::uint8_t> stream;
  auto seal = [&](std::uint8_t type, std::span<const std::uint8_t> piece) {
    if (sender.add(static_cast<MessageType>(type), piece).ok()) {
      stream.insert(stream.end(), sender.batch().begin(), sender.batch().end());
    }
    sender.clear();
  };
  while (!s.in.empty()) {
    switch (s.byte() % 4) {
      case 0: {  // a message with a piece from the script
        std::uint8_t type = s.byte();
        seal(type, s.bytes(s.u16() % (vq::secure::MAX_PIECE + 1)));
        break;
      }
      case 1: {  // a message with a long piece of one repeated byte
        std::uint8_t type = s.byte();
        std::size_t size = s.u16() % (vq::secure::MAX_PIECE + 1);
        std::vector<std::uint8_t> piece(size, s.byte());
        seal(type, piece);
        break;
      }
      case 2: {  // raw bytes, unencrypted
        std::span<const std::uint8_t> raw = s.bytes(s.byte());
        stream.insert(stream.end(), raw.begin(), raw.end());
        break;
      }
      case 3: {  // one flipped bit
        std::size_t pos = s.u16();
        std::uint8_t bit = s.byte() % 8;
        if (!stream.empty()) stream[pos % stream.size()] ^= static_cast<std::uint8_t>(1 << bit);
        break;
      }
    }
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script{std::span(data, size)};
  std::size_t chunk = 1 + script.byte() * 257;
  std::vector<std::uint8_t> stream = build_stream(script);

  vq::secure::MessageDecoder decoder(cipher());
  std::size_t pos = 0;
  for (;;) {
    vq::Result<std::optional<vq::secure::Incoming>> item = decoder.next();
    if (!item.ok()) break;
    if (item->has_value()) {
      if (const auto* piece = std::get_if<vq::secure::Data>(&**item)) {
        if (piece->bytes.size() > vq::secure::MAX_PIECE) std::abort();
      }
      continue;
    }
    if (pos == stream.size()) break;
    std::span<std::uint8_t> space = decoder.input_space();
    std::size_t n = std::min({chunk, space.size(), stream.size() - pos});
    std::copy_n(stream.begin() + pos, n, space.begin());
    decoder.commit(n);
    pos += n;
  }
  (void)decoder.end_of_input();
  return 0;
}
