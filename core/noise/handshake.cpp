/*
 * Runs the three-message Noise handshake, with the initiator sending the first and third messages
 * and the responder the second. Each create or consume step checks role and stage, then works on a
 * clone of the symmetric state. It commits the clone, the peer's keys and the next stage only when
 * every token succeeds; any failure returns through fail(). Once finished, split() hands this side
 * its sending and receiving cipher states, the peer's static key and the handshake hash, then
 * wipes the keys held here.
 */
#include "core/noise/handshake.h"

#include <algorithm>

namespace vq::noise {
namespace {

constexpr std::size_t kKeySize = crypto::kX25519KeySize;

Status invalid_message(const char* text) { return Status::io(ErrorKind::kInvalidData, text); }

Status wrong_state() { return invalid_message("wrong handshake state"); }

// Takes the next `n` bytes of `in` into `out`; false when fewer are left.
bool take(std::span<const std::uint8_t>& in, std::size_t n, std::span<const std::uint8_t>& out) {
  // On a short input neither in nor out changes.
  if (in.size() < n) return false;
  // out views the bytes of in without copying them, so it lives only as long as the message.
  out = in.first(n);
  in = in.subspan(n);
  return true;
}

bool take_key(std::span<const std::uint8_t>& in, crypto::PublicKey& key) {
  std::span<const std::uint8_t> bytes;
  if (!take(in, kKeySize, bytes)) return false;
  std::ranges::copy(bytes, key.begin());
  return true;
}

// Takes the peer's encrypted static key from `in` and decrypts it into `key`.
Status take_sealed_key(SymmetricState& ss, std::span<const std::uint8_t>& in,
                       crypto::PublicKey& key) {
  std::span<const std::uint8_t> sealed;
  // A DH has been mixed in before this token, so the key travels sealed and needs the bytes of its
  // tag as well.
  if (!take(in, kKeySize + kTagSize, sealed)) return invalid_message("message too short");
  Result<Bytes> opened = ss.decrypt_and_hash(sealed);
  if (!opened.ok()) return opened.status();
  std::ranges::copy(*opened, key.begin());
  return Status();
}

// The DH of Noise: a low-order peer key (all-zero result) is refused.
Status mix_dh(SymmetricState& ss, const crypto::PrivateKey& own, const crypto::PublicKey& peer) {
  Result<crypto::Secret<32>> shared = crypto::x25519(own, peer);
  if (!shared.ok()) return invalid_message("x25519 failed");
  ss.mix_key(shared->bytes());
  return Status();
}

Result<Bytes> finish_message(Bytes message) {
  // This limit covers messages built here; the consume steps check incoming sizes before parsing.
  if (message.size() > kMaxMessageSize) return invalid_message("message too long");
  return message;
}

}  // namespace

Handshake::Handshake(Role role, const crypto::KeyPair& local_static,
                     std::span<const std::uint8_t> prologue, crypto::KeyPair local_ephemeral)
    : role_(role),
      symmetric_(kProtocolName),
      s_{local_static.private_key.clone(), local_static.public_key},
      e_(std::move(local_ephemeral)) {
  // Both sides must pass the same prologue. A mismatch makes the hashes differ, and the first
  // sealed token, the responder's static key, then fails to open.
  symmetric_.mix_hash(prologue);
}

void Handshake::wipe() {
  // With the stage at kZeroed no step's stage test matches, so every later call is refused.
  stage_ = Stage::kZeroed;
  symmetric_ = SymmetricState(kProtocolName);
  s_ = crypto::KeyPair{};
  e_ = crypto::KeyPair{};
  rs_ = {};
  re_ = {};
}

// -> e
Result<Bytes> Handshake::create_message1(std::span<const std::uint8_t> payload) {
  if (!at(Role::kInitiator, Stage::kInitialized)) return fail(wrong_state());
  // Working on a clone keeps symmetric_ as it was if any token below fails.
  SymmetricState ss = symmetric_.clone();
  Bytes message;

  // e
  message.insert(message.end(), e_.public_key.begin(), e_.public_key.end());
  ss.mix_hash(e_.public_key);
  // payload
  if (Status st = ss.encrypt_and_hash(payload, message); !st.ok()) return fail(st);

  Result<Bytes> out = finish_message(std::move(message));
  if (!out.ok()) return fail(out.status());
  // Committed only after the size check, so an oversized message leaves the hash and the stage as
  // they were.
  symmetric_ = std::move(ss);
  stage_ = Stage::kCreatedMessage1;
  return out;
}

// -> e
Result<Bytes> Handshake::consume_message1(std::span<const std::uint8_t> message) {
  if (!at(Role::kResponder, Stage::kInitialized)) return fail(wrong_state());
  // Checked before parsing, so an oversized input is refused without hashing any of it.
  if (message.size() > kMaxMessageSize) return fail(invalid_message("message too long"));
  SymmetricState ss = symmetric_.clone();
  std::span<const std::uint8_t> in = message;
  crypto::PublicKey re;

  // e
  if (!take_key(in, re)) return fail(invalid_message("message too short"));
  ss.mix_hash(re);
  // payload
  Result<Bytes> payload = ss.decrypt_and_hash(in);
  if (!payload.ok()) return fail(payload.status());

  symmetric_ = std::move(ss);
  re_ = re;
  stage_ = Stage::kConsumedMessage1;
  return payload;
}

// <- e, ee, s, es
Result<Bytes> Handshake::create_message2(std::span<const std::uint8_t> payload) {
  if (!at(Role::kResponder, Stage::kConsumedMessage1)) return fail(wrong_state());
  SymmetricState ss = symmetric_.clone();
  Bytes message;

  // e
  message.insert(message.end(), e_.public_key.begin(), e_.public_key.end());
  ss.mix_hash(e_.public_key);
  // ee
  if (Status st = mix_dh(ss, e_.private_key, re_); !st.ok()) return fail(st);
  // s
  if (Status st = ss.encrypt_and_hash(s_.public_key, message); !st.ok()) return fail(st);
  // es
  if (Status st = mix_dh(ss, s_.private_key, re_); !st.ok()) return fail(st);
  // payload
  if (Status st = ss.encrypt_and_hash(payload, message); !st.ok()) return fail(st);

  Result<Bytes> out = finish_message(std::move(message));
  if (!out.ok()) return fail(out.status());
  symmetric_ = std::move(ss);
  stage_ = Stage::kCreatedMessage2;
  return out;
}

// <- e, ee, s, es
Result<Bytes> Handshake::consume_message2(std::span<const std::uint8_t> message) {
  if (!at(Role::kInitiator, Stage::kCreatedMessage1)) return fail(wrong_state());
  if (message.size() > kMaxMessageSize) return fail(invalid_message("message too long"));
  SymmetricState ss = symmetric_.clone();
  std::span<const std::uint8_t> in = message;
  crypto::PublicKey re;
  crypto::PublicKey rs;

  // e
  if (!take_key(in, re)) return fail(invalid_message("message too short"));
  ss.mix_hash(re);
  // ee
  if (Status st = mix_dh(ss, e_.private_key, re); !st.ok()) return fail(st);
  // s
  if (Status st = take_sealed_key(ss, in, rs); !st.ok()) return fail(st);
  // es
  if (Status st = mix_dh(ss, e_.private_key, rs); !st.ok()) return fail(st);
  // payload
  Result<Bytes> payload = ss.decrypt_and_hash(in);
  if (!payload.ok()) return fail(payload.status());

  // The peer's keys are stored only after the payload has authenticated every earlier token, so a
  // failed message leaves no unverified key behind.
  symmetric_ = std::move(ss);
  re_ = re;
  rs_ = rs;
  stage_ = Stage::kConsumedMessage2;
  return payload;
}

// -> s, se
Result<Bytes> Handshake::create_message3(std::span<const std::uint8_t> payload) {
  if (!at(Role::kInitiator, Stage::kConsumedMessage2)) return fail(wrong_state());
  // The initiator's static key is sealed under the keys from ee and es, so it is not sent in the
  // clear.
  SymmetricState ss = symmetric_.clone();
  Bytes message;

  // s
  if (Status st = ss.encrypt_and_hash(s_.public_key, message); !st.ok()) return fail(st);
  // se
  if (Status st = mix_dh(ss, s_.private_key, re_); !st.ok()) return fail(st);
  // payload
  if (Status st = ss.encrypt_and_hash(payload, message); !st.ok()) return fail(st);

  Result<Bytes> out = finish_message(std::move(message));
  if (!out.ok()) return fail(out.status());
  symmetric_ = std::move(ss);
  stage_ = Stage::kCreatedMessage3;
  return out;
}

// -> s, se
Result<Bytes> Handshake::consume_message3(std::span<const std::uint8_t> message) {
  if (!at(Role::kResponder, Stage::kCreatedMessage2)) return fail(wrong_state());
  if (message.size() > kMaxMessageSize) return fail(invalid_message("message too long"));
  SymmetricState ss = symmetric_.clone();
  std::span<const std::uint8_t> in = message;
  crypto::PublicKey rs;

  // s
  if (Status st = take_sealed_key(ss, in, rs); !st.ok()) return fail(st);
  // se
  if (Status st = mix_dh(ss, e_.private_key, rs); !st.ok()) return fail(st);
  // payload
  Result<Bytes> payload = ss.decrypt_and_hash(in);
  // The payload's tag covers the se key, so it opens only if the initiator holds the private key
  // of rs.
  if (!payload.ok()) return fail(payload.status());

  symmetric_ = std::move(ss);
  rs_ = rs;
  stage_ = Stage::kConsumedMessage3;
  return payload;
}

// The initiator finishes by creating the third message, the responder by consuming it.
bool Handshake::finished() const {
  return at(Role::kInitiator, Stage::kCreatedMessage3) ||
         at(Role::kResponder, Stage::kConsumedMessage3);
}

Result<Transport> Handshake::split() {
  if (!finished()) return fail(wrong_state());
  // Both sides get the keys in initiator-to-responder order; the role puts its own sending
  // direction first and its receiving direction second.
  auto [initiator_to_responder, responder_to_initiator] = symmetric_.split();
  bool initiator = role_ == Role::kInitiator;
  Transport out{
      initiator ? std::move(initiator_to_responder) : std::move(responder_to_initiator),
      initiator ? std::move(responder_to_initiator) : std::move(initiator_to_responder),
      rs_,
      symmetric_.handshake_hash().clone(),
  };
  // Wiped after the transport is built, so a second split fails finished() and gets the
  // wrong-state error.
  wipe();
  return out;
}

}  // namespace vq::noise
