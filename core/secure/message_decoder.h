// MessageDecoder: the receiving side of transport messages as a state machine over bytes.
// Pure computation, no I/O: the channel's reader reads the socket into input_space(), and
// whoever tests or fuzzes it feeds bytes the same way.
#ifndef VQ_CORE_SECURE_MESSAGE_DECODER_H_
#define VQ_CORE_SECURE_MESSAGE_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/noise/cipher_state.h"
#include "core/secure/transport_message.h"

namespace vq::secure {

// Bytes of socket input buffered at once, so that many small messages cost one system call.
// Twice the largest message, so one whole message always fits behind a partial one.
inline constexpr std::size_t kInputBufferSize = 2 * kMaxWireMessage;

// Owns the receiving direction's CipherState, the input buffer and the pieces of the frame
// being collected. Decrypts in place, in its input buffer.
//
// Errors, each of kind kInvalidData:
//   "noise: {}"                  a message that does not decrypt (forged, damaged, replayed,
//                                reordered, shorter than a tag); the nonce does not advance
//   "empty message"              a plaintext without a type byte
//   "unknown message type {}"    a type byte of 3 or more, in decimal
//   "frame too large"            the pieces of one frame would exceed MAX_JSON_MESSAGE
//   "bad frame: {}"              a reassembled JSON text that is not one valid frame
// An error is final: every later next() returns it again, since the two ends' counters no
// longer agree.
//
// One user at a time; move-only.
class MessageDecoder {
 public:
  explicit MessageDecoder(noise::CipherState receive);

  // Where the next input bytes go; never empty. Valid until the next call on the decoder.
  // REQUIRES: nothing committed yet, or the last next() returned nothing (more input needed).
  std::span<std::uint8_t> input_space();
  // The first `n` bytes of input_space() now hold input.
  // REQUIRES: n <= input_space().size().
  void commit(std::size_t n);

  // The next item the committed bytes complete, or nothing when more input is needed. JSON
  // pieces are collected silently; a file-data piece arriving between the pieces of a frame
  // is returned at once and the frame goes on collecting. A returned Data stays valid until
  // the next call on the decoder.
  Result<std::optional<Incoming>> next();

  // What the end of the input means where next() stopped: ok when it falls between messages
  // and no frame is half-collected; otherwise the error "early eof" of kind kUnexpectedEof
  // (or the decoder's final error, if it has one).
  Status end_of_input() const;

 private:
  Status fail(Status status);

  noise::CipherState cipher_;
  std::vector<std::uint8_t> input_;  // allocated once; unread bytes are [begin_, end_)
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // The JSON pieces of the frame being collected. Clearing keeps the room, so a connection
  // that carries large frames allocates for them once.
  std::string json_;
  Status error_;
};

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_MESSAGE_DECODER_H_
