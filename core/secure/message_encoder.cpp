/*
 * Writes sealed messages into one batch buffer, each a two-byte big-endian ciphertext length
 * followed by the ciphertext of a type byte and a piece. JSON text is cut into pieces of at most
 * MAX_PIECE and sealed at once. File data is only laid out: its nonce is taken and its type byte
 * placed, and seal_unsealed later seals it in place, reading the caller's bytes where they lie, so
 * those bytes must outlive that call, which must come before set_aside. set_aside hands out the
 * filled buffer and swaps in a spare.
 */
#include "core/secure/message_encoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vq::secure {
namespace {

std::shared_ptr<std::uint8_t[]> new_buffer(std::size_t size) {
  // Left uninitialised: its pages are touched only as far as messages fill them.
  return std::shared_ptr<std::uint8_t[]>(new std::uint8_t[size]);
}

void put_length(std::uint8_t* out, std::size_t ciphertext_size) {
  // Big-endian: a ciphertext of 300 bytes gives bytes 1 and 44.
  out[0] = static_cast<std::uint8_t>(ciphertext_size >> 8);
  out[1] = static_cast<std::uint8_t>(ciphertext_size);
}

}  // namespace

MessageEncoder::MessageEncoder(noise::CipherState send, std::size_t batch_size)
    : cipher_(std::move(send)), buffer_(new_buffer(batch_size)), capacity_(batch_size) {
  assert(batch_size >= kMaxWireMessage);
}

void MessageEncoder::reserve(std::size_t bytes) {
  if (size_ + bytes <= capacity_) return;
  // With 100 used of 1000, reserving 950 gives max(1050, 2000) = 2000.
  std::size_t grown = std::max(size_ + bytes, 2 * capacity_);
  std::shared_ptr<std::uint8_t[]> buffer = new_buffer(grown);
  // Unsealed entries hold offsets, not pointers, so they still point to the right place in the new
  // buffer.
  if (size_ > 0) std::memcpy(buffer.get(), buffer_.get(), size_);
  buffer_ = std::move(buffer);
  capacity_ = grown;
}

Status MessageEncoder::add(MessageType type, std::span<const std::uint8_t> piece) {
  if (piece.size() > MAX_PIECE) {
    return noise_error(Status::io(ErrorKind::kInvalidData, "message too long"));
  }
  assert(has_room(piece.size()));
  const std::uint8_t type_byte[] = {static_cast<std::uint8_t>(type)};
  std::span<const std::uint8_t> plaintext[] = {type_byte, piece};
  std::span<std::uint8_t> out(buffer_.get() + size_, capacity_ - size_);
  Result<std::span<std::uint8_t>> sealed =
      cipher_.encrypt_with_ad({}, plaintext, out.subspan(kLengthSize));
  if (!sealed.ok()) return noise_error(sealed.status());
  put_length(out.data(), sealed->size());
  size_ += kLengthSize + sealed->size();
  return Status();
}

Result<std::size_t> MessageEncoder::add_json(std::span<const std::uint8_t> text) {
  std::size_t taken = 0;
  while (taken < text.size()) {
    std::span<const std::uint8_t> piece =
        text.subspan(taken, std::min(MAX_PIECE, text.size() - taken));
    if (!has_room(piece.size())) break;
    // When room runs out first, the text ends on a JsonMore piece and the caller adds the rest
    // later.
    bool last = taken + piece.size() == text.size();
    VQ_TRY(add(last ? MessageType::JsonLast : MessageType::JsonMore, piece));
    taken += piece.size();
  }
  return taken;
}

Result<std::size_t> MessageEncoder::lay_out_data(std::span<const std::uint8_t> bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    std::size_t size = std::min(MAX_PIECE, bytes.size() - taken);
    if (!has_room(size)) break;
    // Taking the nonce now keeps nonce order equal to message order, even with frames added before
    // sealing.
    Result<std::uint64_t> nonce = cipher_.take_nonces(1);
    if (!nonce.ok()) return noise_error(nonce.status());
    std::uint8_t* out = buffer_.get() + size_;
    put_length(out, 1 + size + noise::kTagSize);
    out[kLengthSize] = static_cast<std::uint8_t>(MessageType::FileData);
    unsealed_.push_back({size_, bytes.data() + taken, size, *nonce});
    size_ += size + kMessageOverhead;
    taken += size;
  }
  return taken;
}

SharedBatch MessageEncoder::set_aside() {
  assert(unsealed_.empty());
  SharedBatch out{buffer_, size_};
  // A spare still held by a SharedBatch is left to its holder and replaced with a new buffer.
  if (spare_ == nullptr || spare_.use_count() > 1) {
    spare_ = new_buffer(capacity_);
    spare_capacity_ = capacity_;
  }
  std::swap(buffer_, spare_);
  std::swap(capacity_, spare_capacity_);
  size_ = 0;
  return out;
}

void MessageEncoder::seal_unsealed() {
  if (unsealed_.empty()) return;
  if (!data_key_) data_key_.emplace(cipher_.key_copy());
  for (const Unsealed& m : unsealed_) {
    // The type byte already sits where its ciphertext goes; the piece is read where it is.
    std::uint8_t* out = buffer_.get() + m.offset + kLengthSize;
    std::span<const std::uint8_t> plaintext[] = {{out, 1}, {m.piece, m.size}};
    data_key_->seal(m.nonce, {}, plaintext, {out, 1 + m.size + noise::kTagSize});
  }
  unsealed_.clear();
}

}  // namespace vq::secure
