// Feeds the transport message decoder a stream built by a script in the input: messages
// sealed with the sender's key (any type byte, any piece), long filled pieces, raw garbage,
// flipped bits and new frame limits from given points of the stream on, all cut into chunks of
// a size the input chooses. The decoder must refuse or accept, never crash, and never hand out
// a data piece larger than a message can carry. When the script sealed messages only, nothing
// may fail to decrypt, every data piece must come out as it was sealed, in order, and the end
// of the stream must be clean exactly when no bytes of a frame were left without their last
// piece.
//
// Inputs stay cheap, so that the fuzzer tries thousands a second. The decoder starts with the
// greeting's limit, as a connection does, and is given limits of up to two pieces: they reach
// the checks that the default of 16 MiB reaches only after megabytes, and only a raised limit
// costs the full input buffer. The stream is cut at a few messages' worth and fed in at most
// kMaxChunks chunks, and its buffers and the decoder's are kept from one input to the next (a
// buffer of over 128 KiB costs the sanitizer a mapping of its own each time).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/secure/message_decoder.h"
#include "core/secure/transport_message.h"

namespace {

using vq::secure::MessageType;

// The stream is cut here: enough for frames of a few pieces.
constexpr std::size_t kMaxStream = 3 * vq::secure::kMaxWireMessage;
// A stream is fed in at most this many chunks.
constexpr std::size_t kMaxChunks = 256;

vq::noise::CipherState cipher() {
  static const vq::crypto::AeadKey key = [] {
    vq::crypto::AeadKey k;
    k.mutable_bytes()[0] = 1;
    return k;
  }();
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

// A frame limit the decoder gets once the stream has been fed up to `at`.
struct Setting {
  std::size_t at;
  std::size_t frame_limit;
};

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::vector<Setting> settings;
  // Whether only sealed messages went in, and what a decoder must make of them then.
  bool clean = true;
  std::vector<std::uint8_t> data;       // the file-data pieces, one after another
  std::vector<std::size_t> data_sizes;  // their sizes, in order
  std::size_t json_open = 0;            // bytes of JsonMore pieces without a JsonLast
};

// Fills `stream` anew, keeping the room its vectors have.
void build_stream(Script& s, Stream& stream) {
  stream.bytes.clear();
  stream.settings.clear();
  stream.clean = true;
  stream.data.clear();
  stream.data_sizes.clear();
  stream.json_open = 0;
  vq::noise::CipherState sender = cipher();
  static std::vector<std::uint8_t> filled;
  // Sealed straight into the stream as the channel's encoder lays messages out: the length,
  // then the type byte and the piece encrypted.
  auto seal = [&](std::uint8_t type, std::span<const std::uint8_t> piece) {
    const std::size_t at = stream.bytes.size();
    const std::size_t sealed = 1 + piece.size() + vq::noise::kTagSize;
    stream.bytes.resize(at + vq::secure::kLengthSize + sealed);
    stream.bytes[at] = static_cast<std::uint8_t>(sealed >> 8);
    stream.bytes[at + 1] = static_cast<std::uint8_t>(sealed);
    const std::uint8_t type_byte[] = {type};
    std::span<const std::uint8_t> plaintext[] = {type_byte, piece};
    std::span<std::uint8_t> out(stream.bytes.data() + at + vq::secure::kLengthSize, sealed);
    if (!sender.encrypt_with_ad({}, plaintext, out).ok()) std::abort();
    if (type == static_cast<std::uint8_t>(MessageType::FileData)) {
      stream.data.insert(stream.data.end(), piece.begin(), piece.end());
      stream.data_sizes.push_back(piece.size());
    } else if (type == static_cast<std::uint8_t>(MessageType::JsonMore)) {
      stream.json_open += piece.size();
    } else if (type == static_cast<std::uint8_t>(MessageType::JsonLast)) {
      stream.json_open = 0;
    }
  };
  while (!s.in.empty() && stream.bytes.size() < kMaxStream) {
    switch (s.byte() % 5) {
      case 0: {  // a message with a piece from the script
        std::uint8_t type = s.byte();
        seal(type, s.bytes(s.u16() % (vq::secure::MAX_PIECE + 1)));
        break;
      }
      case 1: {  // a message with a long piece of one repeated byte
        std::uint8_t type = s.byte();
        std::size_t size = s.u16() % (vq::secure::MAX_PIECE + 1);
        filled.assign(size, s.byte());
        seal(type, filled);
        break;
      }
      case 2: {  // raw bytes, unencrypted
        std::span<const std::uint8_t> raw = s.bytes(s.byte());
        stream.bytes.insert(stream.bytes.end(), raw.begin(), raw.end());
        stream.clean = stream.clean && raw.empty();
        break;
      }
      case 3: {  // one flipped bit
        std::size_t pos = s.u16();
        std::uint8_t bit = s.byte() % 8;
        if (stream.bytes.empty()) break;
        stream.bytes[pos % stream.bytes.size()] ^= static_cast<std::uint8_t>(1 << bit);
        stream.clean = false;
        break;
      }
      case 4:  // a frame limit from 1 byte to two pieces, from here on
        stream.settings.push_back({stream.bytes.size(), 1 + 2 * s.u16()});
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script{std::span(data, size)};
  std::size_t chunk = 1 + script.byte() * 257;
  static Stream stream;
  build_stream(script, stream);
  chunk = std::max(chunk, (stream.bytes.size() + kMaxChunks - 1) / kMaxChunks);

  static vq::secure::MessageDecoder decoder(cipher());
  decoder.restart(cipher());
  decoder.set_frame_limit(vq::secure::kMaxGreetingJson);
  std::size_t pos = 0;
  std::size_t setting = 0;
  std::size_t next_data = 0;  // of the data pieces sealed
  std::size_t data_at = 0;    // where it begins in stream.data
  bool failed = false;
  for (;;) {
    vq::Result<std::optional<vq::secure::Incoming>> item = decoder.next();
    if (!item.ok()) {
      // Sealed messages all open, whatever else is wrong with them.
      if (stream.clean && item.status().text().starts_with("noise: ")) {
        std::abort();
      }
      failed = true;
      break;
    }
    if (item->has_value()) {
      if (const auto* piece = std::get_if<vq::secure::Data>(&**item)) {
        if (piece->bytes.size() > vq::secure::MAX_PIECE) std::abort();
        if (stream.clean) {
          if (next_data == stream.data_sizes.size() ||
              piece->bytes.size() != stream.data_sizes[next_data] ||
              !std::equal(piece->bytes.begin(), piece->bytes.end(),
                          stream.data.begin() + data_at)) {
            std::abort();
          }
          data_at += stream.data_sizes[next_data++];
        }
      }
      continue;
    }
    for (; setting < stream.settings.size() && stream.settings[setting].at <= pos; ++setting) {
      decoder.set_frame_limit(stream.settings[setting].frame_limit);
    }
    if (pos == stream.bytes.size()) break;
    std::span<std::uint8_t> space = decoder.input_space();
    std::size_t n = std::min({chunk, space.size(), stream.bytes.size() - pos});
    if (setting < stream.settings.size()) n = std::min(n, stream.settings[setting].at - pos);
    std::copy_n(stream.bytes.begin() + pos, n, space.begin());
    decoder.commit(n);
    pos += n;
  }
  vq::Status end = decoder.end_of_input();
  if (stream.clean && !failed) {
    if (next_data != stream.data_sizes.size() || end.ok() != (stream.json_open == 0)) std::abort();
  }
  return 0;
}
