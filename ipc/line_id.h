// The id of a link line whose object could not be read as a whole.
#ifndef VQ_IPC_LINE_ID_H_
#define VQ_IPC_LINE_ID_H_

#include <cstdint>
#include <optional>

#include "core/json/read.h"
#include "core/json/value.h"

namespace vq::ipc {

// The "id" member of `line`, when `line` is an object that holds it once, as an unsigned
// 64-bit integer; the other members are not looked at.
inline std::optional<std::uint64_t> read_line_id(const json::Value& line) {
  std::uint64_t id = 0;
  if (!line.is_object() || !json::RecordReader("struct Line").required("id", id).read(line).ok()) {
    return std::nullopt;
  }
  return id;
}

}  // namespace vq::ipc

#endif  // VQ_IPC_LINE_ID_H_
