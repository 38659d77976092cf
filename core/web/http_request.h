// The head of one HTTP/1.1 request to the browser upload server, read and parsed by our own
// rules (no library reads heads this way):
//
//   request line    METHOD SP TARGET [SP anything] CRLF
//   header lines    name ":" value CRLF        (repeated; a line without ":" is skipped)
//   blank line      CRLF
//
// The head ends at the first CR LF CR LF; what follows it in the same reads is the start of
// the body. Only five headers matter: Content-Length, Transfer-Encoding (chunked or not),
// Expect (100-continue or not), Content-Type (a form or not) and User-Agent. Everything here
// is pure: bytes in, records out.
#ifndef VQ_CORE_WEB_HTTP_REQUEST_H_
#define VQ_CORE_WEB_HTTP_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::web {

// Reads of the head ask for at most this many bytes.
inline constexpr std::size_t kHeadReadBytes = 4096;
// A head buffer starts with room for this many bytes.
inline constexpr std::size_t kHeadInitialBytes = 2048;
// More than this without a blank line ends the connection: no browser sends such a head.
inline constexpr std::size_t kMaxHeadBytes = 16384;

struct HttpRequest {
  std::string method;  // the request line up to its first space, case kept; may be empty
  std::string target;  // between the first and second space: path and query, still encoded
  std::optional<std::uint64_t> content_length;  // none when absent or unreadable
  bool chunked = false;                         // Transfer-Encoding holds "chunked"
  bool expect_continue = false;                 // Expect is "100-continue"
  bool form_data = false;                       // Content-Type is multipart/form-data
  std::string user_agent;                       // empty when absent
  std::string body_start;                       // bytes that came after the head in the same reads

  bool operator==(const HttpRequest&) const = default;
};

// Collects the bytes of a head as they arrive, until the blank line that ends it.
class HeadBuffer {
 public:
  enum class Progress {
    kNeedMore,  // no blank line yet: read again
    kComplete,  // head() and body_start() are ready
    kTooLarge,  // more than kMaxHeadBytes without a blank line: give up
  };

  HeadBuffer() { bytes_.reserve(kHeadInitialBytes); }

  // Appends bytes read from the connection and looks for the first CR LF CR LF from the
  // first byte on; a blank line split across two reads is found. REQUIRES: the previous
  // call returned kNeedMore (or there was none).
  Progress append(std::string_view read);

  // The head without its blank line, and what followed it. REQUIRES: append returned
  // kComplete.
  std::string_view head() const { return std::string_view(bytes_).substr(0, head_end_); }
  std::string_view body_start() const { return std::string_view(bytes_).substr(head_end_ + 4); }

 private:
  std::string bytes_;
  std::size_t head_end_ = 0;  // where the CR LF CR LF starts, once found
};

// Parses a head (without its blank line). Fails, giving nothing, when the head is not valid
// UTF-8 or its request line has no space. Header names are trimmed of Unicode white space
// and compared ignoring ASCII case; values are trimmed likewise, and a later header of the
// same name overrides an earlier one. Content-Length is an optional "+" and one or more
// decimal digits that fit 64 bits; any other value gives none. A Content-Type is a form when
// its media type, before any ";", is multipart/form-data in any letter case. `body_start` is
// left empty.
std::optional<HttpRequest> parse_request_head(std::string_view head);

}  // namespace vq::web

#endif  // VQ_CORE_WEB_HTTP_REQUEST_H_
