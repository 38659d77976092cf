// DeviceKind: what kind of device a peer is, as greetings, beacons, remembered devices and
// clients carry it ("computer" or "phone").
#ifndef VQ_CORE_WIRE_DEVICE_KIND_H_
#define VQ_CORE_WIRE_DEVICE_KIND_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/result.h"
#include "core/json/read.h"
#include "core/json/writer.h"

namespace vq::wire {

enum class DeviceKind : std::uint8_t { kComputer, kPhone };

inline constexpr std::array<std::string_view, 2> kDeviceKindWords = {"computer", "phone"};
constexpr std::span<const std::string_view> enum_words(DeviceKind) { return kDeviceKindWords; }

// Maps "computer" or "phone" to its value, case-sensitively; other words fail with
// "unknown variant `{}`, expected `computer` or `phone`".
inline Result<DeviceKind> device_kind_from_str(std::string_view word) {
  return json::enum_from_word<DeviceKind>(word);
}

// Reads "computer" or "phone", or the one-key object {"computer":null}, ...; fails as
// device_kind_from_str does for other words, with invalid type for other values.
inline Result<DeviceKind> read_device_kind(const json::Value& v) {
  return json::read_as<DeviceKind>(v);
}

}  // namespace vq::wire

#endif  // VQ_CORE_WIRE_DEVICE_KIND_H_
