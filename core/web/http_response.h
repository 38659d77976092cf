// The responses of the browser upload server. Every response is whole (head with its
// Content-Length, then the body) and closes the connection:
//
//   HTTP/1.1 {status}
//   Content-Type: {content type}
//   Content-Length: {body bytes}
//   Cache-Control: no-store
//   X-Content-Type-Options: nosniff
//   Referrer-Policy: no-referrer
//   Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src
//     'unsafe-inline'; connect-src 'self'                                  (one line)
//   Connection: close
//   (blank line)
//
// A handler decides and returns an HttpResponse; the server alone writes it (http_server.h).
//
// Pure.
#ifndef VQ_CORE_WEB_HTTP_RESPONSE_H_
#define VQ_CORE_WEB_HTTP_RESPONSE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vq::web {

inline constexpr std::string_view kStatusOk = "200 OK";
inline constexpr std::string_view kStatusNotFound = "404 Not Found";
inline constexpr std::string_view kStatusConflict = "409 Conflict";
inline constexpr std::string_view kStatusLengthRequired = "411 Length Required";
inline constexpr std::string_view kStatusUnsupportedMediaType = "415 Unsupported Media Type";
inline constexpr std::string_view kStatusTooManyRequests = "429 Too Many Requests";
inline constexpr std::string_view kStatusServerError = "500 Internal Server Error";
inline constexpr std::string_view kStatusUnavailable = "503 Service Unavailable";
inline constexpr std::string_view kStatusInsufficientStorage = "507 Insufficient Storage";

inline constexpr std::string_view kHtml = "text/html; charset=utf-8";
inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
inline constexpr std::string_view kJson = "application/json";

// The interim answer to "Expect: 100-continue".
inline constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// What a handler answers, for the server to write.
struct HttpResponse {
  std::string status;  // one of the kStatus texts above
  std::string content_type;
  std::string body;
  // The request's body is left unread: after the response the server reads and drops what
  // the browser still sends before it closes, so that the browser gets to read the answer.
  bool drain = false;

  bool operator==(const HttpResponse&) const = default;
};

// A refusal of a request whose body is left unread: `message` as plain text, then drained.
HttpResponse refusal(std::string_view status, std::string message);

// The head of a response of `body_length` bytes, blank line included.
std::string response_head(std::string_view status, std::string_view content_type,
                          std::size_t body_length);

}  // namespace vq::web

#endif  // VQ_CORE_WEB_HTTP_RESPONSE_H_
