// Transport messages: every byte of a peer connection after the handshake.
//
//   +------------+------------------------------------------------------+
//   | N: u16 BE  | ciphertext, N bytes: the plaintext + a 16-byte tag     |
//   +------------+------------------------------------------------------+
//   plaintext:  | type: u8 (MessageType) | piece: 0 to MAX_PIECE bytes |
//
// The JSON text of one frame travels as zero or more JsonMore pieces and one JsonLast piece;
// file data as FileData pieces. Each direction encrypts its messages with nonces 0, 1, 2, ...
// in order and empty associated data; the counter is never sent, so both ends stay in step
// only while every message arrives whole and in order, and any error ends the connection.
#ifndef VQ_CORE_SECURE_TRANSPORT_MESSAGE_H_
#define VQ_CORE_SECURE_TRANSPORT_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "core/base/status.h"
#include "core/noise/cipher_state.h"
#include "core/noise/handshake.h"
#include "core/wire/frame.h"

namespace vq::secure {

enum class MessageType : std::uint8_t {
  JsonLast = 0,  // the last (or only) piece of a frame's JSON text
  JsonMore = 1,  // a piece of a frame's JSON text; more follow
  FileData = 2,  // a piece of file data
};

inline constexpr std::size_t kLengthSize = 2;
// The largest ciphertext a 16-bit length can announce.
inline constexpr std::size_t kMaxCiphertext = noise::kMaxMessageSize;           // 65,535
inline constexpr std::size_t kMaxPlaintext = kMaxCiphertext - noise::kTagSize;  // 65,519
// The largest piece: the plaintext less its type byte.
inline constexpr std::size_t MAX_PIECE = kMaxPlaintext - 1;                   // 65,518
inline constexpr std::size_t kMaxWireMessage = kLengthSize + kMaxCiphertext;  // 65,537
// Bytes a message adds to its piece: length, type byte, tag.
inline constexpr std::size_t kMessageOverhead = kLengthSize + 1 + noise::kTagSize;
// The largest JSON text of one frame, sent or reassembled. A frame is held whole in memory,
// so this bounds what one peer can make us allocate.
inline constexpr std::size_t MAX_JSON_MESSAGE = 16 * 1024 * 1024;
// The largest frame of a greeting (hello, welcome, or the error that refuses one): a hello
// of the longest names a device may have takes well under 1 KiB. Until the greeting is
// done, nothing of the peer is known, so this is all it may make us hold.
inline constexpr std::size_t kMaxGreetingJson = 4 * 1024;

// A refusal of the Noise layer as the channel reports it: kind kInvalidData, text
// "noise: {}" with the layer's own reason.
Status noise_error(const Status& status);

// One received file-data piece: at most MAX_PIECE bytes, possibly none. The bytes live in the
// receiver's buffer and stay valid only until the next call on the same receiver.
struct Data {
  std::span<const std::uint8_t> bytes;
};

// One received item: a whole frame, or one file-data piece.
using Incoming = std::variant<wire::Frame, Data>;

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_TRANSPORT_MESSAGE_H_
