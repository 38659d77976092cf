// DeviceKind: what kind of device a peer is, as greetings, beacons, remembered devices and
// clients carry it ("computer" or "phone").
#ifndef VQ_CORE_WIRE_DEVICE_KIND_H_
#define VQ_CORE_WIRE_DEVICE_KIND_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"

namespace vq::wire {

enum class DeviceKind : std::uint8_t { kComputer, kPhone };

inline constexpr std::array<std::string_view, 2> kDeviceKindWords = {"computer", "phone"};

inline std::string_view device_kind_word(DeviceKind k) {
  return kDeviceKindWords[static_cast<std::size_t>(k)];
}

// Reads "computer" or "phone" (or {"computer":null}, ...); other words fail with
// "unknown variant `{}`, expected `computer` or `phone`".
inline Status read(const json::Value& v, DeviceKind& out) {
  return json::read_enum(v, kDeviceKindWords, out);
}

inline void write(json::Writer& w, DeviceKind k) { w.string(device_kind_word(k)); }

}  // namespace vq::wire

#endif  // VQ_CORE_WIRE_DEVICE_KIND_H_
