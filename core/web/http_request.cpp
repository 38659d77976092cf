#include "core/web/http_request.h"

#include "core/base/decimal.h"
#include "core/platform/utf8.h"
#include "core/storage/unicode.h"

namespace vq::web {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

void apply_header(std::string_view line, HttpRequest& request) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string name = storage::ascii_lower(storage::trim_white_space(line.substr(0, colon)));
  const std::string_view value = storage::trim_white_space(line.substr(colon + 1));
  if (name == "content-length") {
    request.content_length = parse_decimal(value);
  } else if (name == "transfer-encoding") {
    request.chunked = storage::ascii_lower(value).find("chunked") != std::string::npos;
  } else if (name == "expect") {
    request.expect_continue = storage::ascii_lower(value) == "100-continue";
  } else if (name == "content-type") {
    // The media type, before any parameter such as the form's boundary.
    const std::string_view media = storage::trim_white_space(value.substr(0, value.find(';')));
    request.form_data = storage::ascii_lower(media) == "multipart/form-data";
  } else if (name == "user-agent") {
    request.user_agent = std::string(value);
  }
}

}  // namespace

HeadBuffer::Progress HeadBuffer::append(std::string_view read) {
  // The blank line cannot start before the last three bytes already searched, so the search
  // resumes there: the same first match as searching from the first byte, without going over
  // a slowly sent head again and again.
  const std::size_t from = bytes_.size() >= 3 ? bytes_.size() - 3 : 0;
  bytes_.append(read);
  const std::size_t at = bytes_.find(kBlankLine, from);
  if (at != std::string::npos) {
    head_end_ = at;
    return Progress::kComplete;
  }
  return bytes_.size() > kMaxHeadBytes ? Progress::kTooLarge : Progress::kNeedMore;
}

std::optional<HttpRequest> parse_request_head(std::string_view head) {
  if (!platform::is_valid_utf8(head)) return std::nullopt;
  const std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t space = request_line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  HttpRequest request;
  request.method = std::string(request_line.substr(0, space));
  const std::string_view after = request_line.substr(space + 1);
  request.target = std::string(after.substr(0, after.find(' ')));

  if (line_end == std::string_view::npos) return request;
  std::string_view rest = head.substr(line_end + 2);
  for (;;) {
    const std::size_t next = rest.find("\r\n");
    apply_header(rest.substr(0, next), request);
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 2);
  }
  return request;
}

}  // namespace vq::web
