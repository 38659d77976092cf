// The Noise_XX_25519_ChaChaPoly_BLAKE2s handshake: both sides prove their static key; neither
// needs to know the other's beforehand. Pure computation, no I/O.
//
//   XX:
//     -> e
//     <- e, ee, s, es
//     -> s, se
//
// The initiator calls create_message1, consume_message2, create_message3 and then split; the
// responder consume_message1, create_message2, consume_message3 and then split. With empty
// payloads the three messages are 32, 96 and 64 bytes long.
#ifndef VQ_CORE_NOISE_HANDSHAKE_H_
#define VQ_CORE_NOISE_HANDSHAKE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/result.h"
#include "core/crypto/x25519.h"
#include "core/noise/cipher_state.h"
#include "core/noise/symmetric_state.h"

namespace vq::noise {

inline constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_BLAKE2s";
// Noise messages, handshake and transport alike, are at most this long.
inline constexpr std::size_t kMaxMessageSize = 65535;

enum class Role : std::uint8_t { kInitiator, kResponder };

// What a finished handshake leaves: one CipherState per direction (each with its nonce at 0),
// the peer's proven static key, and the handshake hash (key material: never log it).
struct Transport {
  CipherState send;
  CipherState receive;
  crypto::PublicKey remote_static;
  HashValue handshake_hash;
};

// One handshake, run once. Every step checks first that it is the step due for this role
// and stage, works on copies, and saves them (advancing the stage) only when it succeeds. A
// step that fails wipes the whole state: a handshake is never resumed from a half-mixed
// state, and every later step fails with "wrong handshake state".
//
// Errors are of kind kInvalidData: "wrong handshake state", "message too short", "message
// too long", "decrypt failed", "x25519 failed" (a low-order public key).
//
// One user at a time; not copyable. Key material is wiped when the object dies, on failure,
// and by split().
class Handshake {
 public:
  // `local_static` is this device's key pair (copied). `local_ephemeral` must be fresh from
  // crypto::x25519_generate() for every handshake; tests fix it to reproduce known answers.
  Handshake(Role role, const crypto::KeyPair& local_static, std::span<const std::uint8_t> prologue,
            crypto::KeyPair local_ephemeral);
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  // Initiator. Each create_* returns the message that carries `payload`; each consume_*
  // returns the payload that `message` carried.
  Result<Bytes> create_message1(std::span<const std::uint8_t> payload);
  Result<Bytes> consume_message2(std::span<const std::uint8_t> message);
  Result<Bytes> create_message3(std::span<const std::uint8_t> payload);

  // Responder.
  Result<Bytes> consume_message1(std::span<const std::uint8_t> message);
  Result<Bytes> create_message2(std::span<const std::uint8_t> payload);
  Result<Bytes> consume_message3(std::span<const std::uint8_t> message);

  // Whether the last message has been created or consumed, so split() may be called.
  bool finished() const;

  // The transport state of a finished handshake; the handshake is wiped. Fails with "wrong
  // handshake state" before the handshake has finished.
  Result<Transport> split();

 private:
  // Named for what has already happened.
  enum class Stage : std::uint8_t {
    kZeroed,  // wiped: split, or a step failed
    kInitialized,
    kCreatedMessage1,
    kConsumedMessage1,
    kCreatedMessage2,
    kConsumedMessage2,
    kCreatedMessage3,
    kConsumedMessage3,
  };

  // Wipes every key; the stage becomes kZeroed.
  void wipe();
  // wipe(), then `status`: the failing return of a step.
  Status fail(Status status) {
    wipe();
    return status;
  }
  bool at(Role role, Stage stage) const { return role_ == role && stage_ == stage; }

  Role role_;
  Stage stage_ = Stage::kInitialized;
  SymmetricState symmetric_;
  crypto::KeyPair s_;  // local static
  crypto::KeyPair e_;  // local ephemeral
  crypto::PublicKey rs_{};
  crypto::PublicKey re_{};
};

}  // namespace vq::noise

#endif  // VQ_CORE_NOISE_HANDSHAKE_H_
