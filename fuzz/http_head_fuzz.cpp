// Feeds arbitrary bytes to the upload server's head reader and parser: they must never crash,
// reading the bytes in small pieces must find the same head as reading them in large ones, and
// a parsed request line must give back its method and target.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/web/http_request.h"

namespace {

using vq::web::HeadBuffer;

// Appends `bytes` in reads of at most `piece` bytes until the head is complete or too large.
HeadBuffer::Progress feed(HeadBuffer& buffer, std::string_view bytes, std::size_t piece) {
  HeadBuffer::Progress progress = HeadBuffer::Progress::kNeedMore;
  while (!bytes.empty() && progress == HeadBuffer::Progress::kNeedMore) {
    progress = buffer.append(bytes.substr(0, piece));
    bytes.remove_prefix(std::min(piece, bytes.size()));
  }
  return progress;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the read size; the rest is what the connection delivers.
  const std::size_t piece = std::size_t{data[0]} % 64 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  HeadBuffer whole;
  HeadBuffer pieces;
  const HeadBuffer::Progress at_once = feed(whole, bytes, vq::web::kHeadReadBytes);
  const HeadBuffer::Progress in_pieces = feed(pieces, bytes, piece);
  // Near the size limit, how the bytes arrive decides whether the head is read at all; when
  // it is read both ways it must be the same head.
  if (in_pieces != HeadBuffer::Progress::kComplete) return 0;
  if (at_once == HeadBuffer::Progress::kComplete && pieces.head() != whole.head()) std::abort();
  if (pieces.head().find("\r\n\r\n") != std::string_view::npos) std::abort();

  std::optional<vq::web::HttpRequest> request = vq::web::parse_request_head(pieces.head());
  if (!request) return 0;
  const std::string_view line = pieces.head().substr(0, pieces.head().find("\r\n"));
  if (line.substr(0, request->method.size()) != request->method ||
      line.substr(request->method.size() + 1, request->target.size()) != request->target ||
      request->method.find(' ') != std::string::npos ||
      request->target.find(' ') != std::string::npos) {
    std::abort();
  }
  return 0;
}
