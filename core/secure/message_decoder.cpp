#include "core/secure/message_decoder.h"

#include <cassert>
#include <cstring>
#include <string>

namespace vq::secure {
namespace {

Status invalid(std::string text) { return Status::io(ErrorKind::kInvalidData, std::move(text)); }

std::size_t length_at(const std::uint8_t* message) {
  return static_cast<std::size_t>(message[0]) << 8 | message[1];
}

}  // namespace

void OpenRun::open() {
  for (Message& m : messages_) {
    if (m.length < noise::kTagSize) {
      m.state = Message::State::kTooShort;
      return;
    }
    std::uint8_t* ciphertext = input_ + m.offset + kLengthSize;
    std::span<std::uint8_t> plain(ciphertext, m.length - noise::kTagSize);
    if (!key_->open(m.nonce, {}, {ciphertext, m.length}, plain)) {
      m.state = Message::State::kForged;
      return;
    }
    m.state = Message::State::kOpened;
  }
}

MessageDecoder::MessageDecoder(noise::CipherState receive) : cipher_(std::move(receive)) {}

std::size_t MessageDecoder::max_ciphertext() const {
  return frame_limit_ < MAX_PIECE ? frame_limit_ + 1 + noise::kTagSize : kMaxCiphertext;
}

void MessageDecoder::reallocate_input(std::size_t size) {
  assert(opened_next_ == opened_.size());
  assert(size >= end_ - begin_);
  auto other = std::make_unique_for_overwrite<std::uint8_t[]>(size);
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

std::span<std::uint8_t> MessageDecoder::input_space() {
  std::size_t whole = kLengthSize + max_ciphertext();
  if (input_size_ < whole) {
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
  assert(opened_next_ == opened_.size());
  return {input_.get() + end_, input_size_ - end_};
}

void MessageDecoder::use_large_input() {
  if (input_size_ < kLargeInputBufferSize) reallocate_input(kLargeInputBufferSize);
}

void MessageDecoder::commit(std::size_t n) {
  assert(n <= input_size_ - end_);
  end_ += n;
}

Status MessageDecoder::fail(Status status) {
  error_ = status;
  return status;
}

Result<std::span<std::uint8_t>> MessageDecoder::open(std::span<std::uint8_t> ciphertext) {
  if (opened_next_ == opened_.size()) return cipher_.decrypt_with_ad({}, ciphertext, ciphertext);
  const OpenRun::Message& m = opened_[opened_next_++];
  assert(m.offset == begin_);
  if (opened_next_ == opened_.size()) {
    opened_.clear();
    opened_next_ = 0;
  }
  // The texts decrypt_with_ad gives for the same failures.
  switch (m.state) {
    case OpenRun::Message::State::kOpened:
      return ciphertext.first(m.length - noise::kTagSize);
    case OpenRun::Message::State::kTooShort:
      return invalid("message too short");
    case OpenRun::Message::State::kForged:
    case OpenRun::Message::State::kSealed:  // behind a failure in its run: never reached
      break;
  }
  return invalid("decrypt failed");
}

Result<std::optional<Incoming>> MessageDecoder::next() {
  if (!error_.ok()) return error_;
  for (;;) {
    std::size_t unread = end_ - begin_;
    if (unread < kLengthSize) return std::optional<Incoming>();
    std::uint8_t* message = input_.get() + begin_;
    std::size_t length = length_at(message);
    // Refused from its length: waiting for the rest would mean holding it.
    if (length > max_ciphertext()) return fail(invalid("frame too large"));
    if (unread < kLengthSize + length) return std::optional<Incoming>();

    Result<std::span<std::uint8_t>> opened = open({message + kLengthSize, length});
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
    if (json_.size() + piece.size() > frame_limit_) return fail(invalid("frame too large"));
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

std::size_t MessageDecoder::unopened_start() const {
  if (opened_next_ == opened_.size()) return begin_;
  const OpenRun::Message& last = opened_.back();
  return last.offset + kLengthSize + last.length;
}

std::size_t MessageDecoder::unopened_bytes() const {
  if (!error_.ok()) return 0;
  std::size_t start = unopened_start();
  std::size_t pos = start;
  while (end_ - pos >= kLengthSize && end_ - pos >= kLengthSize + length_at(input_.get() + pos)) {
    pos += kLengthSize + length_at(input_.get() + pos);
  }
  return pos - start;
}

std::vector<OpenRun> MessageDecoder::take_unopened(std::size_t parts) {
  assert(parts >= 1);
  std::vector<OpenRun::Message> messages;
  std::size_t total = 0;
  for (std::size_t pos = unopened_start();
       end_ - pos >= kLengthSize && end_ - pos >= kLengthSize + length_at(input_.get() + pos);) {
    std::size_t length = length_at(input_.get() + pos);
    messages.push_back({pos, length, 0, OpenRun::Message::State::kSealed});
    total += length;
    pos += kLengthSize + length;
  }
  if (messages.empty() || !error_.ok()) return {};
  Result<std::uint64_t> first = cipher_.take_nonces(messages.size());
  if (!first.ok()) return {};
  for (std::size_t i = 0; i < messages.size(); ++i) messages[i].nonce = *first + i;

  while (run_keys_.size() < std::min(parts, messages.size())) {
    run_keys_.push_back(cipher_.key_copy());
  }
  std::vector<OpenRun> runs;
  std::size_t share = (total + parts - 1) / parts;
  std::vector<OpenRun::Message> run;
  std::size_t run_bytes = 0;
  for (const OpenRun::Message& m : messages) {
    run.push_back(m);
    run_bytes += m.length;
    if (run_bytes >= share && runs.size() + 1 < parts) {
      runs.push_back(OpenRun(run_keys_[runs.size()], input_.get(), std::move(run)));
      run.clear();
      run_bytes = 0;
    }
  }
  if (!run.empty()) runs.push_back(OpenRun(run_keys_[runs.size()], input_.get(), std::move(run)));
  return runs;
}

void MessageDecoder::put_opened(std::vector<OpenRun> runs) {
  for (OpenRun& run : runs) {
    opened_.insert(opened_.end(), run.messages_.begin(), run.messages_.end());
  }
}

}  // namespace vq::secure
