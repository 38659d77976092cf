// MessageDecoder: the receiving side of transport messages as a state machine over bytes.
// Pure computation, no I/O: the channel's reader reads the socket into input_space(), and
// whoever tests or fuzzes it feeds bytes the same way.
//
// Messages are opened (decrypted and authenticated) in place, one by one as next() reaches
// them, on the thread that reads: handing them to other threads costs more in wake-ups than
// it saves.
#ifndef VQ_CORE_SECURE_MESSAGE_DECODER_H_
#define VQ_CORE_SECURE_MESSAGE_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/base/result.h"
#include "core/noise/cipher_state.h"
#include "core/secure/frame_budget.h"
#include "core/secure/transport_message.h"

namespace vq::secure {

// Bytes of socket input buffered at once, so that many small messages cost one system call.
// Twice the largest message, so one whole message always fits behind a partial one.
inline constexpr std::size_t kInputBufferSize = 2 * kMaxWireMessage;
// The input buffer while the frame limit is below one piece: one whole message of the
// largest size that limit lets through. Larger messages are refused from their length alone,
// so a connection that is still greeting holds a few KiB, however much it sends.
inline std::size_t limited_input_size(std::size_t frame_limit) {
  return kLengthSize + frame_limit + 1 + noise::kTagSize;
}
// The input buffer once use_large_input() was called: a fast stream then brings two
// megabytes' worth of messages at once, read with one system call. Only connections that
// carry files ask for it; the rest never allocate it.
inline constexpr std::size_t kLargeInputBufferSize = 36 * kMaxWireMessage;

// Owns the receiving direction's CipherState, the input buffer and the pieces of the frame
// being collected. Decrypts in place, in its input buffer.
//
// Errors, each of kind kInvalidData:
//   "noise: {}"                  a message that does not decrypt (forged, damaged, replayed,
//                                reordered, shorter than a tag); the nonce does not advance
//   "empty message"              a plaintext without a type byte
//   "unknown message type {}"    a type byte of 3 or more, in decimal
//   "frame too large"            the pieces of one frame would exceed the frame limit
//                                (MAX_JSON_MESSAGE unless lowered), or, with a limit below
//                                MAX_PIECE, a message is longer than a piece of that limit
//   "bad frame: {}"              a reassembled JSON text that is not one valid frame
// and, of kind kOther:
//   "frame budget spent"         with a frame budget set, the frames other connections are
//                                collecting leave this one no room (frame_budget.h)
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

  // Starts on a new stream received with `receive`, as a decoder just made with it would: the
  // frame limit MAX_JSON_MESSAGE, no budget, no error, nothing unread. The input buffer is put
  // aside and used again the next time one of its size is needed, so that whoever decodes
  // stream after stream (a fuzzer) allocates the large one once.
  void restart(noise::CipherState receive);

  // Grows the input buffer to kLargeInputBufferSize, keeping the unread bytes; nothing when it
  // has that size. REQUIRES: as input_space().
  void use_large_input();

  // The largest JSON text of one frame from now on; MAX_JSON_MESSAGE until set. Below
  // MAX_PIECE it also bounds every message, file data included, and the input buffer is
  // allocated to fit (limited_input_size) until the limit is raised again. A frame already
  // being collected is held to the new limit.
  // REQUIRES: 0 < limit <= MAX_JSON_MESSAGE.
  void set_frame_limit(std::size_t limit);
  // The largest JSON text of one frame taken now.
  std::size_t frame_limit() const { return frame_limit_; }

  // From now on the pieces of each frame that comes in more than one piece take their bytes
  // from `share` as they come, and a whole frame gives them back with its room; a failed
  // decoder gives back what it held. A frame in one piece is never held across reads, and
  // takes nothing. An unbounded share: frames are bound by the frame limit alone again. What
  // a frame being collected held of an earlier share is given back at once.
  void set_frame_budget(BudgetShare share);

 private:
  Status fail(Status status);
  // The longest ciphertext the frame limit lets through.
  std::size_t max_ciphertext() const;
  // Moves the unread bytes into a new buffer of `size`.
  void reallocate_input(std::size_t size);

  noise::CipherState cipher_;
  // Unread bytes are [begin_, end_). Allocated when input is first asked for, to the size
  // the frame limit of that moment needs.
  std::unique_ptr<std::uint8_t[]> input_;
  std::size_t input_size_ = 0;
  // The largest input buffer restart() put aside, until a buffer of its size is needed.
  std::unique_ptr<std::uint8_t[]> spare_;
  std::size_t spare_size_ = 0;
  std::size_t frame_limit_ = MAX_JSON_MESSAGE;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // The JSON pieces of the frame being collected. Clearing keeps the room, so a connection
  // that carries large frames allocates for them once.
  std::string json_;
  BudgetShare share_;  // what json_ holds of the frame budget, if one is set
  Status error_;
};

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_MESSAGE_DECODER_H_
