// MessageEncoder: seals outgoing transport messages into a batch that is written to the
// socket in one go. Pure computation, no I/O: the channel's writer drives it.
//
// Frames are sealed as they are added. File data may instead be laid out and sealed later,
// all at once (lay_out_data, then seal_unsealed): each message already has its place in the
// batch and its nonce, so the caller's bytes are read once, when they are sealed. A sealed
// batch may be set aside to be written while the next one is filled and sealed in a second
// buffer (set_aside).
#ifndef VQ_CORE_SECURE_MESSAGE_ENCODER_H_
#define VQ_CORE_SECURE_MESSAGE_ENCODER_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/crypto/chacha20poly1305.h"
#include "core/noise/cipher_state.h"
#include "core/secure/transport_message.h"

namespace vq::secure {

// How many bytes of sealed messages one batch holds: 36 messages of file data, room for the
// 2 MiB that the file sender reads at a time, so that such a read leaves in one write. Batches
// written behind from a pool wake one of its threads each: a batch cut into smaller ones
// costs a wake-up per part, and its last part, sealed at once, then waits for the whole write
// before it. The memory is touched only as far as it is used: a connection carrying short
// frames costs a page.
inline constexpr std::size_t kDefaultBatchSize = 36 * kMaxWireMessage;

// A batch of sealed messages set aside for writing. Its bytes stay as they are while it is
// held, whatever the encoder does meanwhile.
struct SharedBatch {
  std::shared_ptr<const std::uint8_t[]> buffer;
  std::size_t size = 0;

  std::span<const std::uint8_t> bytes() const { return {buffer.get(), size}; }
};

// Owns the sending direction's CipherState: the n-th message added uses nonce n - 1.
// One user at a time; move-only.
class MessageEncoder {
 public:
  // REQUIRES: batch_size >= kMaxWireMessage.
  explicit MessageEncoder(noise::CipherState send, std::size_t batch_size = kDefaultBatchSize);

  // Whether a message with a piece of `piece_size` bytes fits behind what the batch holds.
  // An empty batch has room for any piece up to MAX_PIECE.
  bool has_room(std::size_t piece_size) const {
    return size_ + piece_size + kMessageOverhead <= capacity_;
  }

  // Makes room for `bytes` more bytes of messages, growing the batch beyond its size if need
  // be; it keeps that room from then on. For callers that queue more between two writes
  // than a batch holds.
  void reserve(std::size_t bytes);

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

  // The same for file data, as FileData pieces (no bytes give no message), except that the
  // pieces are only laid out, length, type byte and nonce: their encryption is left to
  // seal_unsealed(), and `bytes` must stay as they are until it is done. Fails with "noise:
  // nonce exhausted", keeping what was laid out before.
  // REQUIRES: the CipherState has a key.
  Result<std::size_t> lay_out_data(std::span<const std::uint8_t> bytes);

  // Seals every laid-out message.
  void seal_unsealed();

  // The messages not yet cleared, in order; valid until the next add or clear().
  // REQUIRES: every laid-out message was sealed.
  std::span<const std::uint8_t> batch() const { return {buffer_.get(), size_}; }
  void clear() {
    assert(unsealed_.empty());
    size_ = 0;
  }

  // Hands the batch out to be written and goes on with an empty batch in a second buffer:
  // the one set aside the time before, once nobody holds it any more, else a new one. The
  // messages added from then on follow the handed-out ones in nonce order.
  // REQUIRES: every laid-out message was sealed.
  SharedBatch set_aside();

 private:
  // A message laid out and waiting for its encryption.
  struct Unsealed {
    std::size_t offset;         // of its length field in the batch
    const std::uint8_t* piece;  // the caller's bytes
    std::size_t size;           // of the piece
    std::uint64_t nonce;
  };

  noise::CipherState cipher_;
  // The key for messages laid out with their nonces taken; made when first needed.
  std::optional<crypto::ChaChaPoly> data_key_;
  std::shared_ptr<std::uint8_t[]> buffer_;  // batch() is its first size_ bytes
  std::size_t capacity_;
  std::shared_ptr<std::uint8_t[]> spare_;  // the buffer set aside last, if any
  std::size_t spare_capacity_ = 0;
  std::size_t size_ = 0;
  std::vector<Unsealed> unsealed_;
};

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_MESSAGE_ENCODER_H_
