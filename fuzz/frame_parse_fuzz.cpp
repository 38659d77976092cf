// Feeds arbitrary bytes to the peer frame reader: it must refuse or accept, never crash, and
// every frame it accepts must come back unchanged through the writer and the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vq::Result<vq::wire::Frame> frame = vq::wire::parse_frame_json(text);
  if (!frame.ok()) return 0;
  std::string written;
  vq::wire::write_frame_json(*frame, written);
  vq::Result<vq::wire::Frame> again = vq::wire::parse_frame_json(written);
  if (!again.ok() || !(*again == *frame)) std::abort();
  return 0;
}
