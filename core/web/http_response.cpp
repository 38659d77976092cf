/*
 * Builds the bytes the upload server answers with. refusal wraps a plain-text message in an
 * HttpResponse that is marked for draining. response_head renders the fixed head that comes before
 * every body, ending in the blank line.
 */
#include "core/web/http_response.h"

#include <utility>

namespace vq::web {

HttpResponse refusal(std::string_view status, std::string message) {
  // The fields follow their declaration order, status, content type, body and drain, so the
  // trailing true asks the server to drain.
  return HttpResponse{std::string(status), std::string(kPlainText), std::move(message), true};
}

std::string response_head(std::string_view status, std::string_view content_type,
                          std::size_t body_length) {
  std::string head;
  head.reserve(384);
  head.append("HTTP/1.1 ").append(status).append("\r\n");
  head.append("Content-Type: ").append(content_type).append("\r\n");
  // The server passes body.size() here, which lets the browser know where the body ends.
  head.append("Content-Length: ").append(std::to_string(body_length)).append("\r\n");
  head.append(
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
      "script-src 'unsafe-inline'; connect-src 'self'\r\n"
      "Connection: close\r\n"
      "\r\n");
  return head;
}

}  // namespace vq::web
