#include "core/secure/message_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto/test_bytes.h"
#include "core/secure/message_encoder.h"

namespace vq::secure {
namespace {

using crypto::testing::bytes_of;
using Bytes = std::vector<std::uint8_t>;

noise::CipherState cipher() {
  crypto::AeadKey key;
  key.mutable_bytes()[0] = 7;
  return noise::CipherState(key);
}

std::string bye_json() {
  std::string text;
  wire::write_frame_json(wire::Frame{wire::Frame::Bye{}}, text);
  return text;
}

// A frame's JSON text of exactly `size` bytes: an ack whose id pads it out.
std::string ack_json_of_size(std::size_t size) {
  std::string text;
  wire::write_frame_json(wire::Frame{wire::Frame::Ack{std::string(size - 20, 'm')}}, text);
  EXPECT_EQ(text.size(), size);
  return text;
}

// The two ends of one direction: what the sender seals, the receiver decodes.
class Link : public ::testing::Test {
 public:
  // One message of any type, as the encoder seals it.
  Bytes raw(MessageType type, std::string_view piece) {
    EXPECT_TRUE(sender_.add(type, bytes_of(piece)).ok());
    return take_batch();
  }
  // The messages of one frame's JSON text.
  Bytes json(std::string_view text) {
    Result<std::size_t> taken = sender_.add_json(bytes_of(text));
    EXPECT_TRUE(taken.ok() && *taken == text.size());
    return take_batch();
  }
  // Both ends back to their first message.
  void restart() {
    sender_ = MessageEncoder(cipher(), 300 * kMaxWireMessage);
    decoder_ = MessageDecoder(cipher());
  }

  // Feeds `bytes` in chunks of `chunk` bytes and describes every item or error that comes
  // out, one line each: "frame ack", "data 5", "error: ...". With `large`, the decoder moves
  // to its large input before the first chunk. The data's bytes go to `received_`.
  std::vector<std::string> feed(const Bytes& bytes, std::size_t chunk = 1 << 30,
                                bool large = false) {
    std::vector<std::string> seen;
    received_.clear();
    std::size_t pos = 0;
    for (;;) {
      Result<std::optional<Incoming>> item = decoder_.next();
      if (!item.ok()) {
        seen.push_back("error: " + item.status().to_string());
        return seen;
      }
      if (item->has_value()) {
        if (const wire::Frame* f = std::get_if<wire::Frame>(&**item)) {
          seen.push_back("frame " + std::string(wire::frame_tag(*f)));
        } else {
          std::span<const std::uint8_t> data = std::get<Data>(**item).bytes;
          seen.push_back("data " + std::to_string(data.size()));
          received_.insert(received_.end(), data.begin(), data.end());
        }
        continue;
      }
      if (pos == bytes.size()) return seen;
      if (large) decoder_.use_large_input();
      std::span<std::uint8_t> space = decoder_.input_space();
      std::size_t n = std::min({chunk, space.size(), bytes.size() - pos});
      std::copy_n(bytes.begin() + pos, n, space.begin());
      decoder_.commit(n);
      pos += n;
    }
  }

  Bytes take_batch() {
    Bytes out(sender_.batch().begin(), sender_.batch().end());
    sender_.clear();
    return out;
  }

  MessageEncoder sender_{cipher(), 300 * kMaxWireMessage};
  MessageDecoder decoder_{cipher()};
  Bytes received_;  // the data feed() saw, in order
};

// A first message whose plaintext is empty, which the encoder never makes.
Bytes empty_first_message() {
  Bytes out(kLengthSize + noise::kTagSize);
  noise::CipherState sender = cipher();
  EXPECT_TRUE(sender.encrypt_with_ad({}, Bytes{}, std::span(out).subspan(kLengthSize)).ok());
  out[1] = noise::kTagSize;
  return out;
}

// Adds `more` to the end of `stream` in place: building a long stream message by message
// this way copies each byte once, not once for every message after it.
void append(Bytes& stream, const Bytes& more) {
  stream.insert(stream.end(), more.begin(), more.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) append(out, p);
  return out;
}

// The type and piece size of each message in a batch, decrypted with `receive`.
std::vector<std::pair<int, std::size_t>> messages_in(std::span<const std::uint8_t> batch,
                                                     noise::CipherState receive) {
  std::vector<std::pair<int, std::size_t>> out;
  while (!batch.empty()) {
    std::size_t n = static_cast<std::size_t>(batch[0]) << 8 | batch[1];
    Bytes plain(n);
    Result<std::span<std::uint8_t>> opened =
        receive.decrypt_with_ad({}, batch.subspan(kLengthSize, n), plain);
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) break;
    out.emplace_back((*opened)[0], opened->size() - 1);
    batch = batch.subspan(kLengthSize + n);
  }
  return out;
}

TEST(MessageEncoder, CutsTextsIntoPiecesWithTheirTypes) {
  using Pieces = std::vector<std::pair<int, std::size_t>>;
  struct Case {
    std::size_t size;
    bool json;
    Pieces pieces;
  };
  const Case cases[] = {
      {11, true, {{0, 11}}},
      {MAX_PIECE, true, {{0, MAX_PIECE}}},
      {MAX_PIECE + 1, true, {{1, MAX_PIECE}, {0, 1}}},
      {100000, false, {{2, 65518}, {2, 34482}}},
      {0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    MessageEncoder encoder(cipher());
    std::string text(c.size, 'x');
    Result<std::size_t> taken =
        c.json ? encoder.add_json(bytes_of(text)) : encoder.lay_out_data(bytes_of(text));
    ASSERT_TRUE(taken.ok());
    encoder.seal_unsealed();
    EXPECT_EQ(*taken, c.size);
    EXPECT_EQ(messages_in(encoder.batch(), cipher()), c.pieces);
  }
}

TEST(MessageEncoder, ByeIsOneMessageOfThirtyBytes) {
  MessageEncoder encoder(cipher());
  std::string bye = bye_json();
  ASSERT_TRUE(encoder.add_json(bytes_of(bye)).ok());
  EXPECT_EQ(encoder.batch().size(), 2u + 28u);
}

TEST(MessageEncoder, StopsWhereTheBatchIsFullAndGoesOnAfterClear) {
  MessageEncoder encoder(cipher(), 2 * kMaxWireMessage);
  std::string data(5 * MAX_PIECE, 'd');
  Result<std::size_t> first = encoder.lay_out_data(bytes_of(data));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 2 * MAX_PIECE);
  encoder.seal_unsealed();
  noise::CipherState receive = cipher();
  EXPECT_EQ(messages_in(encoder.batch(), receive.clone()).size(), 2u);
  encoder.clear();
  Result<std::size_t> second =
      encoder.lay_out_data(bytes_of(std::string_view(data).substr(*first)));
  ASSERT_TRUE(second.ok());
  encoder.seal_unsealed();
  EXPECT_EQ(*second, 2 * MAX_PIECE);

  std::string oversize(MAX_PIECE + 1, 'o');
  EXPECT_EQ(encoder.add(MessageType::FileData, bytes_of(oversize)).to_string(),
            "noise: message too long");
}

// `n` bytes that differ from one position to the next, so a misplaced piece shows.
std::string pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 251);
  return bytes;
}

// Data laid out and sealed later is the batch that sealing each piece at once gives: same
// places, types and nonces, with frames in between keeping their turn.
TEST(MessageEncoder, DataLaidOutAndSealedLaterGivesTheBytesOfSealingAtOnce) {
  std::string data = pattern(17 * MAX_PIECE + 288);
  MessageEncoder later(cipher(), 20 * kMaxWireMessage);
  MessageEncoder at_once(cipher(), 20 * kMaxWireMessage);
  ASSERT_TRUE(later.add_json(bytes_of(bye_json())).ok());
  ASSERT_EQ(*later.lay_out_data(bytes_of(data)), data.size());
  later.seal_unsealed();
  ASSERT_TRUE(at_once.add_json(bytes_of(bye_json())).ok());
  for (std::size_t at = 0; at < data.size(); at += MAX_PIECE) {
    std::string_view piece = std::string_view(data).substr(at, MAX_PIECE);
    ASSERT_TRUE(at_once.add(MessageType::FileData, bytes_of(piece)).ok());
  }
  ASSERT_TRUE(std::ranges::equal(later.batch(), at_once.batch()));
  std::vector<std::pair<int, std::size_t>> messages = messages_in(later.batch(), cipher());
  ASSERT_EQ(messages.size(), 19U);
  EXPECT_EQ(messages.front(), (std::pair<int, std::size_t>{0, bye_json().size()}));
  EXPECT_EQ(messages.back(), (std::pair<int, std::size_t>{2, 288}));
}

TEST(MessageEncoder, BatchesSetAsideStayIntactAndTheNextGoOnInNonceOrder) {
  MessageEncoder encoder(cipher(), 4 * kMaxWireMessage);
  std::string data = pattern(2 * MAX_PIECE);
  ASSERT_TRUE(encoder.add_json(bytes_of(bye_json())).ok());
  ASSERT_EQ(*encoder.lay_out_data(bytes_of(data)), data.size());
  encoder.seal_unsealed();
  SharedBatch first = encoder.set_aside();
  Bytes first_bytes(first.bytes().begin(), first.bytes().end());
  EXPECT_TRUE(encoder.batch().empty());

  // While the first is held, the batches after it fill other buffers and leave it be.
  ASSERT_EQ(*encoder.lay_out_data(bytes_of(data)), data.size());
  encoder.seal_unsealed();
  SharedBatch second = encoder.set_aside();
  EXPECT_NE(second.buffer, first.buffer);
  ASSERT_TRUE(encoder.add_json(bytes_of(bye_json())).ok());
  EXPECT_NE(encoder.batch().data(), first.buffer.get());
  EXPECT_TRUE(std::ranges::equal(first.bytes(), first_bytes));

  // Once let go, the buffer set aside last is filled again.
  Bytes stream = first_bytes;
  stream.insert(stream.end(), second.bytes().begin(), second.bytes().end());
  const std::uint8_t* second_buffer = second.buffer.get();
  second = SharedBatch();
  SharedBatch third = encoder.set_aside();
  stream.insert(stream.end(), third.bytes().begin(), third.bytes().end());
  ASSERT_TRUE(encoder.add_json(bytes_of(bye_json())).ok());
  EXPECT_EQ(encoder.batch().data(), second_buffer);
  stream.insert(stream.end(), encoder.batch().begin(), encoder.batch().end());

  using Messages = std::vector<std::pair<int, std::size_t>>;
  std::pair<int, std::size_t> bye{0, bye_json().size()};
  std::pair<int, std::size_t> piece{2, MAX_PIECE};
  EXPECT_EQ(messages_in(stream, cipher()), (Messages{bye, piece, piece, piece, piece, bye, bye}));
}

TEST(MessageEncoder, AReservedBatchGrowsAndKeepsWhatItHeld) {
  MessageEncoder encoder(cipher(), kMaxWireMessage);
  ASSERT_TRUE(encoder.add_json(bytes_of(bye_json())).ok());
  std::string data = pattern(3 * MAX_PIECE);
  encoder.reserve(data.size() + 3 * kMessageOverhead);
  ASSERT_EQ(*encoder.lay_out_data(bytes_of(data)), data.size());
  encoder.seal_unsealed();
  Bytes stream(encoder.batch().begin(), encoder.batch().end());
  MessageDecoder decoder(cipher());
  std::span<std::uint8_t> space = decoder.input_space();
  std::string got;
  std::vector<std::string> seen;
  for (std::size_t pos = 0;;) {
    Result<std::optional<Incoming>> item = decoder.next();
    ASSERT_TRUE(item.ok()) << item.status().to_string();
    if (item->has_value()) {
      if (const Data* d = std::get_if<Data>(&**item)) {
        got.append(reinterpret_cast<const char*>(d->bytes.data()), d->bytes.size());
        seen.push_back("data");
      } else {
        seen.push_back("frame");
      }
      continue;
    }
    if (pos == stream.size()) break;
    space = decoder.input_space();
    std::size_t n = std::min(space.size(), stream.size() - pos);
    std::copy_n(stream.begin() + pos, n, space.begin());
    decoder.commit(n);
    pos += n;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"frame", "data", "data", "data"}));
  EXPECT_TRUE(got == data);
}

TEST_F(Link, FramesAndDataComeOutWhateverTheChunking) {
  Bytes stream =
      concat({json(bye_json()), raw(MessageType::FileData, "12345"),
              json(ack_json_of_size(3 * MAX_PIECE + 17)), raw(MessageType::FileData, "")});
  const std::vector<std::string> expected = {"frame bye", "data 5", "frame ack", "data 0"};
  for (std::size_t chunk :
       {std::size_t{1}, std::size_t{3}, std::size_t{4096}, kMaxWireMessage, std::size_t{1} << 30}) {
    SCOPED_TRACE(chunk);
    decoder_ = MessageDecoder(cipher());
    EXPECT_EQ(feed(stream, chunk), expected);
    EXPECT_TRUE(decoder_.end_of_input().ok());
  }
}

TEST_F(Link, DataBetweenThePiecesOfAFrameComesOutAtOnce) {
  std::string text = bye_json();
  Bytes stream =
      concat({raw(MessageType::JsonMore, text.substr(0, 4)), raw(MessageType::FileData, "abc"),
              raw(MessageType::JsonLast, text.substr(4))});
  EXPECT_EQ(feed(stream), (std::vector<std::string>{"data 3", "frame bye"}));
}

TEST_F(Link, FrameOfExactlyTheLimitIsReassembled) {
  Bytes stream = json(ack_json_of_size(MAX_JSON_MESSAGE));
  EXPECT_EQ(feed(stream), std::vector<std::string>{"frame ack"});
}

// Decoders that share a budget hold no more than it together: a frame the others leave no
// room for fails, and whatever a frame held comes back once it is whole, once it fails, and
// when its decoder goes. A frame in one piece is never held, and gets through a spent budget.
TEST_F(Link, FramesOfSeveralDecodersShareOneBudget) {
  constexpr std::size_t kTotal = 2 * MAX_PIECE + 100;
  auto budget = std::make_shared<FrameBudget>(kTotal, kTotal);
  auto share = [&budget] { return BudgetShare(budget, "10.0.0.1", false); };
  Bytes stream = json(ack_json_of_size(2 * MAX_PIECE + 10));  // pieces of 65,518, 65,518, 10
  Bytes head(stream.begin(), stream.begin() + 2 * kMaxWireMessage);
  Bytes tail(stream.begin() + 2 * kMaxWireMessage, stream.end());
  decoder_.set_frame_budget(share());
  EXPECT_TRUE(feed(head).empty());
  EXPECT_EQ(budget->available(), 100U);

  MessageDecoder first = std::exchange(decoder_, MessageDecoder(cipher()));
  decoder_.set_frame_budget(share());
  EXPECT_EQ(feed(stream), std::vector<std::string>{"error: frame budget spent"});
  EXPECT_EQ(budget->available(), 100U);

  restart();
  decoder_.set_frame_budget(share());
  EXPECT_EQ(feed(json(ack_json_of_size(MAX_PIECE))), std::vector<std::string>{"frame ack"});
  EXPECT_EQ(budget->available(), 100U);

  decoder_ = std::move(first);
  EXPECT_EQ(feed(tail), std::vector<std::string>{"frame ack"});
  EXPECT_EQ(budget->available(), kTotal);

  decoder_ = MessageDecoder(cipher());
  decoder_.set_frame_budget(share());
  EXPECT_TRUE(feed(head).empty());
  decoder_ = MessageDecoder(cipher());
  EXPECT_EQ(budget->available(), kTotal);
}

// Tests of every error path of the decoder follow. Each error is final.
TEST_F(Link, BadMessagesFailWithTheirReasons) {
  struct Case {
    const char* name;
    std::function<Bytes(Link&)> stream;
    const char* error;
  };
  const Case cases[] = {
      {"flipped ciphertext bit",
       [](Link& l) {
         Bytes m = l.json(bye_json());
         m[5] ^= 0x10;
         return m;
       },
       "noise: decrypt failed"},
      {"replayed message",
       [](Link& l) {
         Bytes m = l.json(bye_json());
         return concat({m, m});
       },
       "noise: decrypt failed"},
      {"ciphertext shorter than a tag",
       [](Link&) { return Bytes{0, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; },
       "noise: message too short"},
      {"empty plaintext", [](Link&) { return empty_first_message(); }, "empty message"},
      {"type 3", [](Link& l) { return l.raw(MessageType(3), "x"); }, "unknown message type 3"},
      {"type 255", [](Link& l) { return l.raw(MessageType(255), ""); }, "unknown message type 255"},
      {"bye then x", [](Link& l) { return l.raw(MessageType::JsonLast, bye_json() + "x"); },
       "bad frame: trailing characters"},
      {"not a frame", [](Link& l) { return l.raw(MessageType::JsonLast, "\"bye\""); },
       "bad frame: invalid type: string \"bye\", expected internally tagged enum Frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    Bytes stream = c.stream(*this);
    std::vector<std::string> seen = feed(stream);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::string("error: ") + c.error);
    EXPECT_EQ(decoder_.next().status().to_string(), c.error) << "the error must be final";
    EXPECT_EQ(decoder_.end_of_input().to_string(), c.error);
  }
}

// A decoder moved to its large input gives the items of the small one, however the input
// is cut.
TEST_F(Link, TheLargeInputGivesTheSameItems) {
  std::string text = bye_json();
  Bytes stream = concat(
      {json(ack_json_of_size(3 * MAX_PIECE + 17)), raw(MessageType::JsonMore, text.substr(0, 4)),
       raw(MessageType::FileData, pattern(MAX_PIECE)), raw(MessageType::JsonLast, text.substr(4)),
       raw(MessageType::FileData, ""), raw(MessageType::FileData, "12345")});
  for (int i = 0; i < 12; ++i) append(stream, raw(MessageType::FileData, pattern(MAX_PIECE - i)));
  restart();
  std::vector<std::string> in_turn = feed(stream);
  Bytes in_turn_data = received_;
  ASSERT_EQ(in_turn.size(), 17U);
  for (bool large : {false, true}) {
    for (std::size_t chunk : {std::size_t{4096}, kMaxWireMessage + 1, std::size_t{1} << 30}) {
      SCOPED_TRACE(testing::Message() << (large ? "large" : "small") << ", chunks of " << chunk);
      decoder_ = MessageDecoder(cipher());
      EXPECT_EQ(feed(stream, chunk, large), in_turn);
      EXPECT_TRUE(received_ == in_turn_data);
      EXPECT_TRUE(decoder_.end_of_input().ok());
    }
  }
}

// A bad message among data fails at its place, after the items before it; the messages
// behind it are never handed out.
TEST_F(Link, ABadMessageAmongDataFailsAtItsPlace) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;  // applied to the fifth of nine data messages
    const char* error;
  };
  const Case cases[] = {
      {"flipped ciphertext bit", [](Bytes& m) { m[7] ^= 0x10; }, "noise: decrypt failed"},
      {"cut to less than a tag",
       [](Bytes& m) { m = {0, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}; },
       "noise: message too short"},
  };
  for (const Case& c : cases) {
    restart();
    Bytes stream;
    for (int i = 0; i < 9; ++i) {
      Bytes m = raw(MessageType::FileData, pattern(MAX_PIECE - i));
      if (i == 4) c.spoil(m);
      append(stream, m);
    }
    for (bool large : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (large ? ", large input" : ""));
      decoder_ = MessageDecoder(cipher());
      std::vector<std::string> seen = feed(stream, 1 << 30, large);
      ASSERT_EQ(seen.size(), 5U);
      EXPECT_EQ(seen[3], "data " + std::to_string(MAX_PIECE - 3));
      EXPECT_EQ(seen.back(), std::string("error: ") + c.error);
      EXPECT_EQ(decoder_.next().status().to_string(), c.error) << "the error must be final";
    }
  }
}

// Messages are opened up to the last nonce before the reserved one, and the next is refused.
TEST_F(Link, NoMessageIsOpenedWithTheReservedNonce) {
  constexpr std::uint64_t kLeft = 3;  // nonces before the reserved one
  auto near_the_end = [] {
    noise::CipherState state = cipher();
    EXPECT_TRUE(state.take_nonces(std::numeric_limits<std::uint64_t>::max() - kLeft).ok());
    return state;
  };
  sender_ = MessageEncoder(near_the_end(), 300 * kMaxWireMessage);
  Bytes stream;
  for (std::uint64_t i = 0; i < kLeft; ++i) append(stream, raw(MessageType::FileData, "abc"));
  Bytes last(stream.end() - static_cast<std::ptrdiff_t>(kLengthSize + 4 + noise::kTagSize),
             stream.end());
  for (bool one_more : {false, true}) {
    SCOPED_TRACE(one_more ? "one message more than nonces" : "as many messages as nonces");
    decoder_ = MessageDecoder(near_the_end());
    std::vector<std::string> seen = feed(one_more ? concat({stream, last}) : stream, 1 << 30, true);
    std::vector<std::string> expected(kLeft, "data 3");
    if (one_more) expected.push_back("error: noise: nonce exhausted");
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(Link, ByeFollowedByALineFeedIsRead) {
  EXPECT_EQ(feed(raw(MessageType::JsonLast, bye_json() + "\n")),
            std::vector<std::string>{"frame bye"});
}

TEST_F(Link, OneByteOverTheFrameLimitIsRefusedWhenItArrives) {
  EXPECT_EQ(decoder_.frame_limit(), MAX_JSON_MESSAGE);
  // A limit of a few pieces is held as MAX_JSON_MESSAGE is, without 16 MiB to seal and open.
  constexpr std::size_t kLimit = 4 * MAX_PIECE + 3;
  decoder_.set_frame_limit(kLimit);
  std::string text = ack_json_of_size(kLimit);
  Bytes stream;
  for (std::size_t pos = 0; pos < text.size(); pos += MAX_PIECE) {
    append(stream, raw(MessageType::JsonMore, std::string_view(text).substr(pos, MAX_PIECE)));
  }
  append(stream, raw(MessageType::JsonLast, " "));
  EXPECT_EQ(feed(stream), std::vector<std::string>{"error: frame too large"});
}

// A greeting's limit: frames up to it come through, in one message or several; a longer
// message is refused from its length alone, before its body arrives, and the input buffer
// never grows beyond one message of the limit.
TEST_F(Link, ALowerFrameLimitRefusesLongerMessagesFromTheirLength) {
  constexpr std::size_t kLimit = 4096;
  const std::string at_limit = ack_json_of_size(kLimit);
  struct Case {
    const char* name;
    std::function<Bytes(Link&)> stream;
    bool length_only;  // feed only the first message's length prefix
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"a frame at the limit in two pieces",
       [&](Link& l) {
         return concat({l.raw(MessageType::JsonMore, std::string_view(at_limit).substr(0, 100)),
                        l.raw(MessageType::JsonLast, std::string_view(at_limit).substr(100))});
       },
       false,
       {"frame ack"}},
      {"a frame at the limit in one piece",
       [&](Link& l) { return l.raw(MessageType::JsonLast, at_limit); },
       false,
       {"frame ack"}},
      {"a longer frame, its length alone",
       [](Link& l) { return l.raw(MessageType::JsonLast, ack_json_of_size(kLimit + 1)); },
       true,
       {"error: frame too large"}},
      {"longer file data, its length alone",
       [](Link& l) { return l.raw(MessageType::FileData, std::string(kLimit + 1, 'd')); },
       true,
       {"error: frame too large"}},
      {"pieces adding up to one byte more",
       [&](Link& l) {
         return concat({l.raw(MessageType::JsonMore, at_limit), l.raw(MessageType::JsonLast, " ")});
       },
       false,
       {"error: frame too large"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    decoder_.set_frame_limit(kLimit);
    EXPECT_LE(decoder_.input_space().size(), limited_input_size(kLimit));
    Bytes stream = c.stream(*this);
    if (c.length_only) stream.resize(kLengthSize);
    EXPECT_EQ(feed(stream), c.seen);
  }
}

TEST_F(Link, EndOfInputIsCleanOnlyBetweenMessagesAndFrames) {
  Bytes bye = json(bye_json());
  restart();
  Bytes more = raw(MessageType::JsonMore, "{\"t\":");
  struct Case {
    const char* name;
    Bytes stream;
    const char* end;
  };
  const Case cases[] = {
      {"nothing", {}, "ok"},
      {"after a whole message", bye, "ok"},
      {"inside the length", Bytes(bye.begin(), bye.begin() + 1), "early eof"},
      {"inside the body", Bytes(bye.begin(), bye.end() - 1), "early eof"},
      {"after a JsonMore piece", more, "early eof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    decoder_ = MessageDecoder(cipher());
    feed(c.stream);
    Status end = decoder_.end_of_input();
    EXPECT_EQ(end.to_string(), c.end);
    if (!end.ok()) {
      EXPECT_EQ(end.kind(), ErrorKind::kUnexpectedEof);
    }
  }
}

// A restarted decoder takes a new stream as a new decoder would, whatever state it was left in
// (its limit lowered, a budget holding half a frame, part of a message unread, or failed), and
// reads it into the input buffer it had.
TEST_F(Link, ARestartedDecoderTakesANewStreamAsANewOneWould) {
  const Bytes stream = concat({json(ack_json_of_size(3 * MAX_PIECE + 17)),
                               raw(MessageType::FileData, "12345"), json(bye_json())});
  const std::vector<std::string> expected = {"frame ack", "data 5", "frame bye"};
  restart();
  Bytes half_frame = concat(
      {raw(MessageType::JsonMore, std::string(MAX_PIECE, ' ')), raw(MessageType::FileData, "abc")});
  half_frame.resize(half_frame.size() - 1);
  Bytes forged(kLengthSize + noise::kTagSize, 0);
  forged[1] = noise::kTagSize;
  struct Case {
    const char* name;
    Bytes stream;
    const char* end;  // of that stream
  };
  const Case cases[] = {
      {"half a frame and part of a message", half_frame, "early eof"},
      {"failed", forged, "noise: decrypt failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto budget = std::make_shared<FrameBudget>(2 * MAX_PIECE, 2 * MAX_PIECE);
    decoder_ = MessageDecoder(cipher());
    std::span<std::uint8_t> buffer = decoder_.input_space();
    decoder_.set_frame_budget(BudgetShare(budget, "10.0.0.1", false));
    feed(c.stream);
    decoder_.set_frame_limit(kMaxGreetingJson);
    ASSERT_EQ(decoder_.end_of_input().to_string(), c.end);

    decoder_.restart(cipher());
    EXPECT_EQ(budget->available(), 2 * MAX_PIECE);
    EXPECT_EQ(decoder_.frame_limit(), MAX_JSON_MESSAGE);
    EXPECT_TRUE(decoder_.end_of_input().ok());
    std::span<std::uint8_t> space = decoder_.input_space();
    EXPECT_EQ(space.data(), buffer.data());
    EXPECT_EQ(space.size(), buffer.size());
    EXPECT_EQ(feed(stream, 4096), expected);
    EXPECT_TRUE(decoder_.end_of_input().ok());
  }
}

}  // namespace
}  // namespace vq::secure
