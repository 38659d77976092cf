#include "core/secure/message_decoder.h"

#include <cassert>
#include <cstring>
#include <string>

namespace vq::secure {
namespace {

Status invalid(std::string text) { return Status::io(ErrorKind::kInvalidData, std::move(text)); }

}  // namespace

MessageDecoder::MessageDecoder(noise::CipherState receive)
    : cipher_(std::move(receive)), input_(kInputBufferSize) {}

std::span<std::uint8_t> MessageDecoder::input_space() {
  // Only asked for when the unread bytes hold less than one whole message. Move them to the
  // front when the rest of that message might not fit behind them.
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (input_.size() - end_ < kMaxWireMessage) {
    std::memmove(input_.data(), input_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  assert(end_ < input_.size());
  return std::span(input_).subspan(end_);
}

void MessageDecoder::commit(std::size_t n) {
  assert(n <= input_.size() - end_);
  end_ += n;
}

Status MessageDecoder::fail(Status status) {
  error_ = status;
  return status;
}

Result<std::optional<Incoming>> MessageDecoder::next() {
  if (!error_.ok()) return error_;
  for (;;) {
    std::size_t unread = end_ - begin_;
    if (unread < kLengthSize) return std::optional<Incoming>();
    std::uint8_t* message = input_.data() + begin_;
    std::size_t length = static_cast<std::size_t>(message[0]) << 8 | message[1];
    if (unread < kLengthSize + length) return std::optional<Incoming>();

    std::span<std::uint8_t> ciphertext(message + kLengthSize, length);
    Result<std::span<std::uint8_t>> opened = cipher_.decrypt_with_ad({}, ciphertext, ciphertext);
    if (!opened.ok()) return fail(noise_error(opened.status()));
    begin_ += kLengthSize + length;

    std::span<const std::uint8_t> plaintext = *opened;
    if (plaintext.empty()) return fail(invalid("empty message"));
    std::span<const std::uint8_t> piece = plaintext.subspan(1);
    switch (plaintext[0]) {
      case static_cast<std::uint8_t>(MessageType::FileData):
        return std::optional<Incoming>(Data{piece});
      case static_cast<std::uint8_t>(MessageType::JsonMore):
      case static_cast<std::uint8_t>(MessageType::JsonLast):
        break;
      default:
        return fail(invalid("unknown message type " + std::to_string(plaintext[0])));
    }
    if (json_.size() + piece.size() > MAX_JSON_MESSAGE) return fail(invalid("frame too large"));
    json_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    if (plaintext[0] == static_cast<std::uint8_t>(MessageType::JsonMore)) continue;

    Result<wire::Frame> frame = wire::parse_frame_json(json_);
    json_.clear();
    if (!frame.ok()) return fail(invalid("bad frame: " + frame.status().to_string()));
    return std::optional<Incoming>(std::move(frame).value());
  }
}

Status MessageDecoder::end_of_input() const {
  if (!error_.ok()) return error_;
  // A half-collected frame or a cut-off message is data lost on the way, not a clean end.
  if (begin_ != end_ || !json_.empty()) return Status::io(ErrorKind::kUnexpectedEof, "early eof");
  return Status();
}

}  // namespace vq::secure
