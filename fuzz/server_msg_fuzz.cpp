// Feeds arbitrary bytes to the reader of the service's lines: it must read or refuse, never
// crash, and every message it reads must come back unchanged through the writer and the
// reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/writer.h"
#include "ipc/server_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto read = vq::ipc::read_server_msg(line);
  const auto* msg = std::get_if<vq::ipc::ServerMsg>(&read);
  if (msg == nullptr) return 0;
  std::string written = vq::json::to_text(*msg);
  auto again = vq::ipc::read_server_msg(written);
  const auto* back = std::get_if<vq::ipc::ServerMsg>(&again);
  if (back == nullptr || !(*back == *msg)) std::abort();
  return 0;
}
