// ConnectionKind: what a peer connection is for, chosen by the dialling side and carried in
// its greeting: "chat" (the device's long-lived session) or "transfer" (one file transfer).
#ifndef VQ_CORE_WIRE_CONNECTION_KIND_H_
#define VQ_CORE_WIRE_CONNECTION_KIND_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/result.h"
#include "core/json/read.h"
#include "core/json/writer.h"

namespace vq::wire {

enum class ConnectionKind : std::uint8_t { kChat, kTransfer };

inline constexpr std::array<std::string_view, 2> kConnectionKindWords = {"chat", "transfer"};
constexpr std::span<const std::string_view> enum_words(ConnectionKind) {
  return kConnectionKindWords;
}

// Maps "chat" or "transfer" to its value, case-sensitively; other words fail with
// "unknown variant `{}`, expected `chat` or `transfer`".
inline Result<ConnectionKind> connection_kind_from_str(std::string_view word) {
  return json::enum_from_word<ConnectionKind>(word);
}

// Reads "chat" or "transfer", or the one-key object {"chat":null}, ...; fails as
// connection_kind_from_str does for other words, with invalid type for other values.
inline Result<ConnectionKind> read_connection_kind(const json::Value& v) {
  return json::read_as<ConnectionKind>(v);
}

}  // namespace vq::wire

#endif  // VQ_CORE_WIRE_CONNECTION_KIND_H_
