#include "ipc/line_reader.h"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <cassert>
#include <tuple>

#include "core/async/as_tuple.h"
#include "core/platform/utf8.h"

namespace vq::ipc {
namespace {

using async::kAsTuple;

// A line buffer grown past this by one long line is given back before the next line, so an
// idle link does not keep the memory of its longest line.
constexpr std::size_t kKeptLineCapacity = 1024 * 1024;

}  // namespace

LineReader::LineReader(Socket& socket, std::size_t max_line)
    : socket_(socket), max_line_(max_line) {
  assert(max_line > 0);
}

asio::awaitable<Result<std::string_view>> LineReader::read_line() {
  if (!failed_.ok()) co_return failed_;
  if (line_.capacity() > kKeptLineCapacity) line_ = std::string();
  line_.clear();
  for (;;) {
    std::string_view pending(buffer_.data() + begin_, end_ - begin_);
    std::size_t newline = pending.find('\n');
    bool complete = newline != std::string_view::npos;
    std::string_view part = pending.substr(0, complete ? newline : pending.size());
    // A line without its line feed yet may still be the stream's last line, which needs none;
    // one byte more and it cannot be.
    if (line_.size() + part.size() + (complete ? 1 : 0) > max_line_) {
      co_return fail(Status::io(ErrorKind::kInvalidData, "message too large"));
    }
    line_.append(part);
    if (complete) {
      begin_ += newline + 1;
      co_return finish_line();
    }
    begin_ = end_ = 0;

    auto [error, n] = co_await socket_.async_read_some(asio::buffer(buffer_), kAsTuple);
    if (error == asio::error::eof || error == asio::error::connection_reset) {
      Status end = Status::io(ErrorKind::kUnexpectedEof, "end of stream");
      if (line_.empty()) co_return fail(end);
      // The stream's last line needs no line feed. Nothing is read after the end: Asio's
      // reactor would wait for a readiness edge that has already passed.
      failed_ = end;
      co_return finish_line();
    }
    if (error) {
      co_return fail(Status::io(ErrorKind::kOs, error.message()).wrap("could not read the link"));
    }
    end_ = n;
  }
}

Result<std::string_view> LineReader::finish_line() {
  if (!platform::is_valid_utf8(line_)) {
    return fail(Status::io(ErrorKind::kInvalidData, "stream did not contain valid UTF-8"));
  }
  return std::string_view(line_);
}

Result<std::string_view> LineReader::fail(Status status) {
  failed_ = status;
  line_ = std::string();
  return status;
}

}  // namespace vq::ipc
