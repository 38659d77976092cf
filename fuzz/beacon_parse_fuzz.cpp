// Feeds arbitrary bytes to the beacon reader: it must refuse or accept, never crash, and every
// beacon it accepts must come back the same through the writer and the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/discovery/beacon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<vq::discovery::Beacon> beacon = vq::discovery::parse_beacon(text);
  if (!beacon) return 0;
  vq::node::Announcement a{beacon->id,  beacon->name, beacon->tech, beacon->os,
                           beacon->ver, beacon->port, beacon->dev};
  std::optional<vq::discovery::Beacon> again =
      vq::discovery::parse_beacon(vq::discovery::write_beacon(a, beacon->hi, beacon->bye));
  if (!again) std::abort();
  again->vq = beacon->vq;  // the writer always writes the current version
  if (!(*again == *beacon)) std::abort();
  return 0;
}
