/*
 * Tests the Noise XX handshake in two ways: against a JSON file of known-answer vectors, and with
 * live pairs of Handshake objects. The known-answer test builds both sides from the vector's fixed
 * keys and runs the three steps through member-function pointers. It compares each message's hex
 * with the vector, then splits both sides and checks the hashes, the remote static keys and every
 * transport message. The other tests use Pair, whose ephemerals are random, and check wire sizes,
 * that damaged or out-of-turn input fails with a fixed reason and wipes the state, and that
 * different prologues break authentication.
 */
#include "core/noise/handshake.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/test_bytes.h"
#include "core/json/parse.h"

namespace vq::noise {
namespace {

using crypto::testing::bytes_of;
using crypto::testing::hex;
using crypto::testing::unhex;

// Exactly 32 bytes are read from the decoded buffer, so the text must decode to at least that
// many.
crypto::KeyPair key_pair_from_hex(std::string_view text) {
  std::vector<std::uint8_t> b = unhex(text);
  return crypto::x25519_key_pair(
      crypto::PrivateKey(std::span<const std::uint8_t, 32>(b.data(), 32)));
}

// A repeatable key pair whose 32 private-key bytes all equal `fill`, so tests get distinct statics
// without a vector file.
crypto::KeyPair fixed_key_pair(std::uint8_t fill) {
  std::vector<std::uint8_t> b(32, fill);
  return crypto::x25519_key_pair(
      crypto::PrivateKey(std::span<const std::uint8_t, 32>(b.data(), 32)));
}

// A missing VQ_TESTDATA or an unparsable file is recorded as a test failure but still returns a
// value: the current directory is tried and an empty Value is returned. The caller's ASSERT on
// "vectors" then stops the test.
json::Value load_vectors() {
  const char* root = std::getenv("VQ_TESTDATA");
  EXPECT_NE(root, nullptr) << "VQ_TESTDATA is not set";
  std::ifstream file(std::string(root ? root : ".") +
                     "/noise/noise_xx_25519_chachapoly_blake2s.json");
  std::stringstream text;
  text << file.rdbuf();
  Result<json::Value> parsed = json::parse(text.str());
  EXPECT_TRUE(parsed.ok()) << parsed.status().to_string();
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

// A missing key or a non-string value reads as an empty string.
std::string field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f != nullptr && f->is_string() ? f->as_string() : std::string();
}

// Encrypts with empty associated data into a buffer of plaintext plus tag, and returns hex or the
// error text, so a failure shows inside the EXPECT_EQ comparison. Each call uses the cipher's next
// nonce, so calls must follow the vectors' order.
std::string seal(CipherState& cipher, std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  Result<std::span<std::uint8_t>> sealed = cipher.encrypt_with_ad({}, plaintext, out);
  return sealed.ok() ? hex(*sealed) : sealed.status().to_string();
}

// A ciphertext-sized buffer is enough, since the plaintext is shorter by the tag.
std::string open(CipherState& cipher, std::span<const std::uint8_t> ciphertext) {
  std::vector<std::uint8_t> out(ciphertext.size());
  Result<std::span<std::uint8_t>> opened = cipher.decrypt_with_ad({}, ciphertext, out);
  return opened.ok() ? hex(*opened) : opened.status().to_string();
}

// Every XX 25519 ChaChaPoly BLAKE2s vector, byte for byte: the three handshake messages (each
// created by one side and consumed by the other), the handshake hash of both sides, and the
// transport messages. The whole list alternates between the two sides, starting with the
// initiator: after the initiator's third message the responder sends first.
TEST(HandshakeKnownAnswers, ReproducesEveryVector) {
  json::Value doc = load_vectors();
  const json::Value* vectors = doc.find("vectors");
  ASSERT_TRUE(vectors != nullptr && vectors->is_array());
  int reproduced = 0;
  for (const json::Value& v : vectors->as_array()) {
    // The file may hold vectors for other protocols. `reproduced` counts the ones run, so the
    // final check catches a file that matched none.
    if (field(v, "protocol_name") != kProtocolName) continue;
    SCOPED_TRACE(reproduced);
    // Each side takes its own prologue from the vector; message 2 decrypts only when they match.
    Handshake initiator(Role::kInitiator, key_pair_from_hex(field(v, "init_static")),
                        unhex(field(v, "init_prologue")),
                        key_pair_from_hex(field(v, "init_ephemeral")));
    Handshake responder(Role::kResponder, key_pair_from_hex(field(v, "resp_static")),
                        unhex(field(v, "resp_prologue")),
                        key_pair_from_hex(field(v, "resp_ephemeral")));
    // The first three entries are the handshake messages; any later ones are transport messages.
    const json::Value::Array& messages = v.find("messages")->as_array();
    ASSERT_GE(messages.size(), 3u);

    // `create` and `consume` are pointers to member functions, called as (writer.*create), so one
    // lambda runs all three steps. An ASSERT inside it returns only from the lambda.
    auto step = [&](Handshake& writer, Handshake& reader, auto create, auto consume,
                    std::size_t i) {
      SCOPED_TRACE(i);
      std::vector<std::uint8_t> payload = unhex(field(messages[i], "payload"));
      Result<Bytes> message = (writer.*create)(payload);
      ASSERT_TRUE(message.ok()) << message.status().to_string();
      // A byte-for-byte match is possible only because the ephemerals come from the vector; with
      // random ones every message would differ.
      EXPECT_EQ(hex(*message), field(messages[i], "ciphertext"));
      Result<Bytes> received = (reader.*consume)(*message);
      ASSERT_TRUE(received.ok()) << received.status().to_string();
      EXPECT_EQ(*received, payload);
    };
    step(initiator, responder, &Handshake::create_message1, &Handshake::consume_message1, 0);
    step(responder, initiator, &Handshake::create_message2, &Handshake::consume_message2, 1);
    step(initiator, responder, &Handshake::create_message3, &Handshake::consume_message3, 2);

    // The initiator's send cipher pairs with the responder's receive cipher, and the other way
    // round.
    Result<Transport> init = initiator.split();
    Result<Transport> resp = responder.split();
    ASSERT_TRUE(init.ok() && resp.ok());
    EXPECT_EQ(hex(init->handshake_hash.bytes()), field(v, "handshake_hash"));
    EXPECT_EQ(hex(resp->handshake_hash.bytes()), field(v, "handshake_hash"));
    // Each side must have learned the other's static key: the responder's from message 2, the
    // initiator's from message 3.
    EXPECT_EQ(init->remote_static, key_pair_from_hex(field(v, "resp_static")).public_key);
    EXPECT_EQ(resp->remote_static, key_pair_from_hex(field(v, "init_static")).public_key);

    for (std::size_t i = 3; i < messages.size(); ++i) {
      SCOPED_TRACE(i);
      // The responder sends first after the handshake. So index 3 (odd) is from the responder,
      // index 4 from the initiator, and so on.
      bool from_initiator = i % 2 == 0;
      Transport& sender = from_initiator ? *init : *resp;
      Transport& receiver = from_initiator ? *resp : *init;
      std::vector<std::uint8_t> payload = unhex(field(messages[i], "payload"));
      std::string ciphertext = field(messages[i], "ciphertext");
      EXPECT_EQ(seal(sender.send, payload), ciphertext);
      EXPECT_EQ(open(receiver.receive, unhex(ciphertext)), hex(payload));
    }
    ++reproduced;
  }
  EXPECT_GE(reproduced, 1);
}

// Two sides with random ephemerals, as the channel runs them.
struct Pair {
  // The statics are declared before the Handshake members, so they are initialized first and can
  // be copied into them. Because the ephemerals are random, only sizes and outcomes can be
  // checked, not bytes.
  crypto::KeyPair initiator_static = fixed_key_pair(1);
  crypto::KeyPair responder_static = fixed_key_pair(2);
  Handshake initiator{Role::kInitiator, initiator_static, bytes_of("parcelwick/2"),
                      crypto::x25519_generate()};
  Handshake responder{Role::kResponder, responder_static, bytes_of("parcelwick/2"),
                      crypto::x25519_generate()};
};

// Message 1 is the 32-byte ephemeral. Message 2 is 32 ephemeral + 48 for the encrypted static (32
// plus tag) + 16 for the tag on the empty payload = 96. Message 3 is 48 + 16 = 64.
TEST(Handshake, EmptyPayloadsGiveTheMessageSizesOnTheWire) {
  Pair p;
  Result<Bytes> m1 = p.initiator.create_message1({});
  ASSERT_TRUE(m1.ok());
  EXPECT_EQ(m1->size(), 32u);
  ASSERT_TRUE(p.responder.consume_message1(*m1).ok());
  Result<Bytes> m2 = p.responder.create_message2({});
  ASSERT_TRUE(m2.ok());
  EXPECT_EQ(m2->size(), 96u);
  ASSERT_TRUE(p.initiator.consume_message2(*m2).ok());
  Result<Bytes> m3 = p.initiator.create_message3({});
  ASSERT_TRUE(m3.ok());
  EXPECT_EQ(m3->size(), 64u);
  ASSERT_TRUE(p.responder.consume_message3(*m3).ok());
  EXPECT_TRUE(p.initiator.finished() && p.responder.finished());

  Result<Transport> a = p.initiator.split();
  Result<Transport> b = p.responder.split();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(a->handshake_hash == b->handshake_hash);
  // seal returns hex, so it is unhexed before opening and compared against the original's hex.
  EXPECT_EQ(open(b->receive, unhex(seal(a->send, bytes_of("hi")))), hex(bytes_of("hi")));
  EXPECT_EQ(open(a->receive, unhex(seal(b->send, bytes_of("yo")))), hex(bytes_of("yo")));
  // The handshake is spent.
  EXPECT_EQ(p.initiator.split().status().to_string(), "wrong handshake state");
}

// Each way a received message can be wrong ends the handshake with a fixed reason, and the
// state is wiped: the correct message offered afterwards is refused too.
TEST(Handshake, BadMessagesFailAndWipeTheState) {
  enum class Fault { kTruncate, kFlipLast, kFlipStaticKey, kLowOrderEphemeral, kOversize };
  struct Case {
    const char* name;
    int message;  // 2: the responder's message, consumed by the initiator; 3: the last one
    Fault fault;
    const char* error;
  };
  const Case cases[] = {
      {"message 2 truncated", 2, Fault::kTruncate, "message too short"},
      {"message 2 payload tag damaged", 2, Fault::kFlipLast, "decrypt failed"},
      {"message 2 static key damaged", 2, Fault::kFlipStaticKey, "decrypt failed"},
      {"message 2 low-order ephemeral", 2, Fault::kLowOrderEphemeral, "x25519 failed"},
      {"message 2 oversize", 2, Fault::kOversize, "message too long"},
      {"message 3 truncated", 3, Fault::kTruncate, "message too short"},
      {"message 3 tag damaged", 3, Fault::kFlipLast, "decrypt failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    Result<Bytes> m1 = p.initiator.create_message1({});
    ASSERT_TRUE(m1.ok() && p.responder.consume_message1(*m1).ok());
    Result<Bytes> m2 = p.responder.create_message2({});
    ASSERT_TRUE(m2.ok());
    // Message 2 is read by the initiator and message 3 by the responder.
    Handshake& reader = c.message == 2 ? p.initiator : p.responder;
    // `good` ends up as the untouched message the reader is due to accept: message 2, or message 3
    // for the message-3 cases.
    Bytes good = *m2;
    if (c.message == 3) {
      ASSERT_TRUE(p.initiator.consume_message2(*m2).ok());
      Result<Bytes> m3 = p.initiator.create_message3({});
      ASSERT_TRUE(m3.ok());
      good = *m3;
    }
    Bytes bad = good;
    switch (c.fault) {
      case Fault::kTruncate:
        // Drops the tag plus one byte. For example, 96 bytes become 79 for message 2, and 64
        // become 47 for message 3, one short of the 48-byte encrypted static.
        bad.resize(bad.size() - kTagSize - 1);
        break;
      case Fault::kFlipLast:
        // Flipping a bit of the last byte damages the final payload tag.
        bad.back() ^= 0x80;
        break;
      case Fault::kFlipStaticKey:
        // Byte 40 lies inside the encrypted static (bytes 32 to 79 of message 2), so its tag check
        // fails.
        bad[40] ^= 0x01;
        break;
      case Fault::kLowOrderEphemeral:
        // Replaces the ephemeral public key, the first 32 bytes, with zeros. This case expects
        // that key to end the step with "x25519 failed".
        std::fill(bad.begin(), bad.begin() + 32, 0);
        break;
      case Fault::kOversize:
        // Pads with zeros to one byte past kMaxMessageSize.
        bad.resize(kMaxMessageSize + 1);
        break;
    }
    auto consume = c.message == 2 ? &Handshake::consume_message2 : &Handshake::consume_message3;
    Result<Bytes> refused = (reader.*consume)(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.status().to_string(), c.error);
    EXPECT_EQ(refused.status().kind(), ErrorKind::kInvalidData);
    // The correct message is refused afterwards, which shows the failure wiped the state.
    EXPECT_EQ((reader.*consume)(good).status().to_string(), "wrong handshake state");
    EXPECT_FALSE(reader.finished());
  }
}

// Each refusal wipes its Handshake, so every probe uses a fresh Pair.
TEST(Handshake, StepsOutOfTurnAreRefused) {
  Pair p;
  EXPECT_EQ(p.responder.create_message2({}).status().to_string(), "wrong handshake state");
  Pair q;
  EXPECT_EQ(q.initiator.consume_message1(Bytes(32)).status().to_string(), "wrong handshake state");
  Pair r;
  EXPECT_EQ(r.initiator.split().status().to_string(), "wrong handshake state");
  // The refusal wiped the state: the correct first step fails as well.
  EXPECT_EQ(r.initiator.create_message1({}).status().to_string(), "wrong handshake state");
}

// The prologue is mixed into h on both sides, and h is the associated data for the responder's
// encrypted static. The first decryption of message 2 therefore fails.
TEST(Handshake, DifferentProloguesDoNotAuthenticate) {
  crypto::KeyPair a = fixed_key_pair(1);
  crypto::KeyPair b = fixed_key_pair(2);
  Handshake initiator(Role::kInitiator, a, bytes_of("parcelwick/2"), crypto::x25519_generate());
  Handshake responder(Role::kResponder, b, bytes_of("parcelwick/3"), crypto::x25519_generate());
  Result<Bytes> m1 = initiator.create_message1({});
  ASSERT_TRUE(m1.ok() && responder.consume_message1(*m1).ok());
  Result<Bytes> m2 = responder.create_message2({});
  ASSERT_TRUE(m2.ok());
  EXPECT_EQ(initiator.consume_message2(*m2).status().to_string(), "decrypt failed");
}

}  // namespace
}  // namespace vq::noise
