// MessageEncoder: seals outgoing transport messages into a batch that is written to the
// socket in one go. Pure computation, no I/O: the channel's writer drives it.
#ifndef VQ_CORE_SECURE_MESSAGE_ENCODER_H_
#define VQ_CORE_SECURE_MESSAGE_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/noise/cipher_state.h"
#include "core/secure/transport_message.h"

namespace vq::secure {

// How many bytes of sealed messages one batch holds: enough for four whole messages, so a
// run of file-data pieces costs one system call per quarter megabyte rather than one per
// piece.
inline constexpr std::size_t kDefaultBatchSize = 4 * kMaxWireMessage;

// Owns the sending direction's CipherState: the n-th message sealed uses nonce n - 1.
// One user at a time; move-only.
class MessageEncoder {
 public:
  // REQUIRES: batch_size >= kMaxWireMessage.
  explicit MessageEncoder(noise::CipherState send, std::size_t batch_size = kDefaultBatchSize);

  // Whether a message with a piece of `piece_size` bytes fits behind what the batch holds.
  // An empty batch has room for any piece up to MAX_PIECE.
  bool has_room(std::size_t piece_size) const {
    return size_ + piece_size + kMessageOverhead <= buffer_.size();
  }

  // Seals `type` and `piece` as the next message and appends it, length first, to the batch.
  // The piece is encrypted straight from the caller's memory. Fails, leaving the batch and
  // the nonce unchanged, with "noise: message too long" (piece above MAX_PIECE) or "noise:
  // nonce exhausted".
  // REQUIRES: has_room(piece.size()) or piece.size() > MAX_PIECE.
  Status add(MessageType type, std::span<const std::uint8_t> piece);

  // Seal the front of `text`, the JSON text of one frame, as pieces of MAX_PIECE bytes (the
  // last one shorter), as many as the batch has room for: JsonMore pieces, and JsonLast for
  // the piece that ends `text`. Return how many bytes of `text` they took; the caller makes
  // room and calls again with the rest. Fail as add() does.
  Result<std::size_t> add_json(std::span<const std::uint8_t> text);
  // The same for file data: FileData pieces. No bytes give no message.
  Result<std::size_t> add_data(std::span<const std::uint8_t> bytes);

  // The sealed messages not yet cleared, in order; valid until the next add() or clear().
  std::span<const std::uint8_t> batch() const { return std::span(buffer_).first(size_); }
  void clear() { size_ = 0; }

 private:
  Result<std::size_t> add_pieces(bool json, std::span<const std::uint8_t> bytes);

  noise::CipherState cipher_;
  std::vector<std::uint8_t> buffer_;  // allocated once; batch() is its first size_ bytes
  std::size_t size_ = 0;
};

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_MESSAGE_ENCODER_H_
