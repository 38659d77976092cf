/*
 * Writes a request line as JSON ending in a line feed, and reads one back, keeping the id of a
 * line that parses but is not a request line.
 */
#include "ipc/request_line.h"

#include "core/json/parse.h"
#include "core/json/record.h"
#include "ipc/line_id.h"

namespace vq::ipc {

void write_request_line(const RequestLine& line, std::string& out) {
  json::Writer w(out);
  json::write_record(w, line);
  out += '\n';
}

std::variant<RequestLine, UnreadableRequest> read_request_line(std::string_view line) {
  Result<json::Value> v = json::parse(line);
  // Text that does not parse as JSON gives no id.
  if (!v.ok()) return UnreadableRequest{v.status(), std::nullopt};
  RequestLine request_line;
  Status read = json::read_record(*v, "struct RequestLine", request_line);
  if (!read.ok()) return UnreadableRequest{read, read_line_id(*v)};
  return request_line;
}

}  // namespace vq::ipc
