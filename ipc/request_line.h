// RequestLine: one line a client writes to the service, {"id":7,"req":{…}}: a request
// (core/api/request.h) and the id that its answer will carry.
#ifndef VQ_IPC_REQUEST_LINE_H_
#define VQ_IPC_REQUEST_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/api/request.h"
#include "core/base/status.h"

namespace vq::ipc {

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
