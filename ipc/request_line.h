// RequestLine: one line a client writes to the service, {"id":7,"req":{…}}: a request
// (core/api/request.h) and the id that its answer will carry.
#ifndef VQ_IPC_REQUEST_LINE_H_
#define VQ_IPC_REQUEST_LINE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/api/request.h"
#include "core/base/status.h"

namespace vq::ipc {

// The longest request line the service takes, counted with its line feed: 1 MiB. The longest
// chat message with every byte escaped fits with room to spare, and so do thousands of paths
// to send. The service's own lines may be far longer (kMaxIpcLine): a long history is one.
inline constexpr std::size_t kMaxRequestLine = 1024 * 1024;

struct RequestLine {
  std::uint64_t id = 0;
  api::Request req;

  bool operator==(const RequestLine&) const = default;
};

template <class Fields>
void members(Fields& f, RequestLine& line) {
  f.required("id", line.id).required("req", line.req);
}

// The line a client writes for `line`, with its closing line feed, appended to `out`.
void write_request_line(const RequestLine& line, std::string& out);

// A client line that cannot be read as a request line.
struct UnreadableRequest {
  Status error;  // the JSON reader's error
  // The line's id, when its object still holds one readable "id": the service answers that
  // id with an error rather than leave the client waiting.
  std::optional<std::uint64_t> id;
};

// Reads one line from a client (without its line feed): an object holding "id" and "req".
std::variant<RequestLine, UnreadableRequest> read_request_line(std::string_view line);

}  // namespace vq::ipc

#endif  // VQ_IPC_REQUEST_LINE_H_
