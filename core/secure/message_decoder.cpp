/*
 * Turns committed socket bytes into frames: each message is a two-byte length followed by
 * ciphertext, decrypted in place, whose first plaintext byte gives the type. File-data pieces are
 * returned at once; JSON pieces are gathered in json_ until the last piece, then parsed into one
 * frame. The frame limit bounds both the gathered text and, when it is small, the buffer and the
 * longest accepted ciphertext. Any error is stored in error_ and returned again by every later
 * call.
 */
#include "core/secure/message_decoder.h"

#include <cassert>
#include <cstring>
#include <string>

namespace vq::secure {
namespace {

Status invalid(std::string text) { return Status::io(ErrorKind::kInvalidData, std::move(text)); }

std::size_t length_at(const std::uint8_t* message) {
  // Big-endian: the bytes 0x01 0x02 give a length of 258.
  return static_cast<std::size_t>(message[0]) << 8 | message[1];
}

}  // namespace

MessageDecoder::MessageDecoder(noise::CipherState receive) : cipher_(std::move(receive)) {}

std::size_t MessageDecoder::max_ciphertext() const {
  // One byte more than the limit for the type byte, plus the authentication tag.
  return frame_limit_ < MAX_PIECE ? frame_limit_ + 1 + noise::kTagSize : kMaxCiphertext;
}

void MessageDecoder::reallocate_input(std::size_t size) {
  assert(size >= end_ - begin_);
  std::unique_ptr<std::uint8_t[]> other;
  if (spare_ != nullptr && spare_size_ == size) {
    other = std::move(spare_);
    spare_size_ = 0;
  } else {
    // The bytes are written before they are read, so the buffer is not zero-filled.
    other = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  }
  if (end_ != begin_) std::memcpy(other.get(), input_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  input_ = std::move(other);
  input_size_ = size;
}

void MessageDecoder::set_frame_limit(std::size_t limit) {
  assert(limit > 0 && limit <= MAX_JSON_MESSAGE);
  frame_limit_ = limit;
}

void MessageDecoder::set_frame_budget(BudgetShare share) { share_ = std::move(share); }

std::span<std::uint8_t> MessageDecoder::input_space() {
  std::size_t whole = kLengthSize + max_ciphertext();
  if (input_size_ < whole) {
    // Also reached when the frame limit has been raised past a small buffer, which then grows to
    // the full size, keeping the unread bytes.
    reallocate_input(frame_limit_ < MAX_PIECE ? limited_input_size(frame_limit_)
                                              : kInputBufferSize);
  }
  // Only asked for when the unread bytes hold less than one whole message. Move them to the
  // front when the rest of that message might not fit behind them.
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (input_size_ - end_ < whole) {
    std::memmove(input_.get(), input_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  assert(end_ < input_size_);
  return {input_.get() + end_, input_size_ - end_};
}

void MessageDecoder::restart(noise::CipherState receive) {
  cipher_ = std::move(receive);
  if (input_size_ > spare_size_) {
    // Only a larger buffer replaces the spare, so a fuzzer running stream after stream keeps the
    // large one it allocated.
    spare_ = std::move(input_);
    spare_size_ = input_size_;
  }
  input_.reset();
  input_size_ = 0;
  frame_limit_ = MAX_JSON_MESSAGE;
  begin_ = end_ = 0;
  json_.clear();
  share_ = BudgetShare();
  error_ = Status();
}

void MessageDecoder::use_large_input() {
  if (input_size_ < kLargeInputBufferSize) reallocate_input(kLargeInputBufferSize);
}

void MessageDecoder::commit(std::size_t n) {
  assert(n <= input_size_ - end_);
  end_ += n;
}

Status MessageDecoder::fail(Status status) {
  share_.give_back();
  error_ = status;
  return status;
}

Result<std::optional<Incoming>> MessageDecoder::next() {
  // Once an error is set the two ends' nonces disagree, so nothing more is decoded.
  if (!error_.ok()) return error_;
  for (;;) {
    std::size_t unread = end_ - begin_;
    if (unread < kLengthSize) return std::optional<Incoming>();
    std::uint8_t* message = input_.get() + begin_;
    std::size_t length = length_at(message);
    // Refused from its length: waiting for the rest would mean holding it.
    if (length > max_ciphertext()) return fail(invalid("frame too large"));
    if (unread < kLengthSize + length) return std::optional<Incoming>();

    std::span<std::uint8_t> ciphertext(message + kLengthSize, length);
    Result<std::span<std::uint8_t>> opened = cipher_.decrypt_with_ad({}, ciphertext, ciphertext);
    if (!opened.ok()) return fail(noise_error(opened.status()));
    // Advanced only after a successful decrypt; a failed one leaves the decoder stopped on that
    // message.
    begin_ += kLengthSize + length;

    std::span<const std::uint8_t> plaintext = *opened;
    if (plaintext.empty()) return fail(invalid("empty message"));
    std::span<const std::uint8_t> piece = plaintext.subspan(1);
    switch (plaintext[0]) {
      case static_cast<std::uint8_t>(MessageType::FileData):
        // The span points into input_, which a later input_space() may move, so it stays valid
        // only until the next call.
        return std::optional<Incoming>(Data{piece});
      case static_cast<std::uint8_t>(MessageType::JsonMore):
      case static_cast<std::uint8_t>(MessageType::JsonLast):
        break;
      default:
        return fail(invalid("unknown message type " + std::to_string(plaintext[0])));
    }
    if (json_.size() + piece.size() > frame_limit_) return fail(invalid("frame too large"));
    const bool whole =
        json_.empty() && plaintext[0] == static_cast<std::uint8_t>(MessageType::JsonLast);
    // A frame that arrives as a single JsonLast piece is parsed at once and takes nothing; every
    // piece of a multi-piece frame, its last piece included, is counted before it is appended.
    if (!whole && !share_.grow(piece.size())) return fail(Status::error("frame budget spent"));
    json_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    if (plaintext[0] == static_cast<std::uint8_t>(MessageType::JsonMore)) continue;

    Result<wire::Frame> frame = wire::parse_frame_json(json_);
    if (share_.bounded()) {
      // Under a budget the room goes back too: what the budget bounds is memory.
      json_ = std::string();
      share_.give_back();
    } else {
      json_.clear();
    }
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
