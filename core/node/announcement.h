// Announcement: this device as it describes itself to discovery and in its greetings.
//
// Kept apart from discovery.h so that the beacon's codec, which writes it, needs no Asio.
#ifndef VQ_CORE_NODE_ANNOUNCEMENT_H_
#define VQ_CORE_NODE_ANNOUNCEMENT_H_

#include <cstdint>
#include <string>

#include "core/wire/device_kind.h"

namespace vq::node {

struct Announcement {
  std::string id;          // the device id
  std::string name;        // display name
  std::string tech;        // technical name
  std::string os;          // operating-system word
  std::string ver;         // program version
  std::uint16_t port = 0;  // TCP port for peer connections; 0 when the node does not listen
  wire::DeviceKind dev = wire::DeviceKind::kComputer;

  bool operator==(const Announcement&) const = default;
};

}  // namespace vq::node

#endif  // VQ_CORE_NODE_ANNOUNCEMENT_H_
