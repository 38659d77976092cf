// Feeds arbitrary bytes to the JSON reader: it must refuse or accept, never crash or recurse
// without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vq::json::parse(text);
  return 0;
}
