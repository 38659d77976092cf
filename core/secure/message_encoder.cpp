#include "core/secure/message_encoder.h"

#include <algorithm>
#include <cassert>

namespace vq::secure {

MessageEncoder::MessageEncoder(noise::CipherState send, std::size_t batch_size)
    : cipher_(std::move(send)), buffer_(batch_size) {
  assert(batch_size >= kMaxWireMessage);
}

Status MessageEncoder::add(MessageType type, std::span<const std::uint8_t> piece) {
  if (piece.size() > MAX_PIECE) {
    return noise_error(Status::io(ErrorKind::kInvalidData, "message too long"));
  }
  assert(has_room(piece.size()));
  const std::uint8_t type_byte[] = {static_cast<std::uint8_t>(type)};
  std::span<const std::uint8_t> plaintext[] = {type_byte, piece};
  std::span<std::uint8_t> out = std::span(buffer_).subspan(size_);
  Result<std::span<std::uint8_t>> sealed =
      cipher_.encrypt_with_ad({}, plaintext, out.subspan(kLengthSize));
  if (!sealed.ok()) return noise_error(sealed.status());
  out[0] = static_cast<std::uint8_t>(sealed->size() >> 8);
  out[1] = static_cast<std::uint8_t>(sealed->size());
  size_ += kLengthSize + sealed->size();
  return Status();
}

Result<std::size_t> MessageEncoder::add_json(std::span<const std::uint8_t> text) {
  return add_pieces(true, text);
}

Result<std::size_t> MessageEncoder::add_data(std::span<const std::uint8_t> bytes) {
  return add_pieces(false, bytes);
}

Result<std::size_t> MessageEncoder::add_pieces(bool json, std::span<const std::uint8_t> bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    std::span<const std::uint8_t> piece = bytes.subspan(taken, std::min(MAX_PIECE, bytes.size() - taken));
    if (!has_room(piece.size())) break;
    bool last = taken + piece.size() == bytes.size();
    MessageType type = !json ? MessageType::FileData
                       : last ? MessageType::JsonLast
                              : MessageType::JsonMore;
    VQ_TRY(add(type, piece));
    taken += piece.size();
  }
  return taken;
}

}  // namespace vq::secure
