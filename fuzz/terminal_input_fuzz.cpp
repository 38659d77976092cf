// Feeds arbitrary terminal input to the input decoder, with the input falling quiet where
// the fuzzer's control bytes say: whatever arrives, every paste comes out as valid UTF-8
// within the paste limit, every character key is a Unicode scalar value, and nothing crashes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/term/input_decoder.h"
#include "core/platform/utf8.h"

namespace {

void check(const std::vector<vq::term::Event>& events) {
  for (const vq::term::Event& e : events) {
    if (const auto* paste = std::get_if<vq::term::Paste>(&e)) {
      if (paste->text.size() > vq::term::kMaxPasteBytes * 3 ||
          !vq::platform::is_valid_utf8(paste->text)) {
        std::abort();
      }
    } else if (const auto* key = std::get_if<vq::term::Key>(&e)) {
      if (key->ch > 0x10FFFF || (key->ch >= 0xD800 && key->ch <= 0xDFFF)) std::abort();
    }
  }
}

}  // namespace

// The first byte of every 64 says where the input falls quiet within the next 63.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vq::term::InputDecoder decoder;
  std::vector<vq::term::Event> events;
  for (std::size_t at = 0; at < size; at += 64) {
    const std::size_t quiet = data[at] % 64;
    const std::size_t end = std::min(size, at + 64);
    for (std::size_t i = at + 1; i < end; ++i) {
      decoder.feed(std::string_view(reinterpret_cast<const char*>(data + i), 1), events);
      if (i - at == quiet) decoder.idle(events);
    }
    check(events);
    events.clear();
  }
  decoder.idle(events);
  check(events);
  return 0;
}
