// Beacon: the UDP datagram by which a device announces itself on the local network and
// answers others. One datagram holds one compact JSON object, keys in this order:
//
//   {"vq":2,"id":"mz4q...","name":"Office PC","tech":"office_pc","os":"linux",
//    "dev":"computer","port":47821,"ver":"2.0.0-alpha.8","hi":true,"bye":true}
//
// "hi" (answer me at once with your own beacon) and "bye" (I am going away) are written only
// when true. The reader also takes the keys in any order, ignores unknown keys whatever their
// (valid JSON) values, and takes an array of the values in this order, "hi" and "bye" left off
// from its end or not; it refuses a key given twice, a missing key of the first eight, a value
// of the wrong type or range, and anything but whitespace after the value.
//
// Pure values and functions; any thread.
#ifndef VQ_CORE_DISCOVERY_BEACON_H_
#define VQ_CORE_DISCOVERY_BEACON_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/node/announcement.h"
#include "core/wire/device_kind.h"

namespace vq::discovery {

// The beacon format this program writes and accepts.
inline constexpr std::uint32_t kBeaconVersion = 2;
// A datagram longer than this is never read.
inline constexpr std::size_t kMaxBeaconBytes = 2048;
// Device ids a beacon may carry: 1 to this many bytes.
inline constexpr std::size_t kMaxDeviceIdBytes = 64;

struct Beacon {
  std::uint32_t vq = kBeaconVersion;
  std::string id;
  std::string name;
  std::string tech;
  std::string os;
  wire::DeviceKind dev = wire::DeviceKind::kComputer;
  std::uint16_t port = 0;
  std::string ver;
  bool hi = false;   // hello: answer at once
  bool bye = false;  // goodbye

  bool operator==(const Beacon&) const = default;
};

// The datagram of `announcement` with the hello and goodbye flags.
std::string write_beacon(const node::Announcement& announcement, bool hello, bool goodbye);

// The beacon a datagram holds, or nullopt when the reader refuses it (no reason is kept:
// nothing reports a refused datagram).
std::optional<Beacon> parse_beacon(std::string_view datagram);

// Whether a read beacon may be acted on: version 2, an id of 1 to 64 bytes, and not this
// device's own `own_id`.
bool is_acceptable(const Beacon& beacon, std::string_view own_id);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_BEACON_H_
