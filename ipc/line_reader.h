// LineReader: the lines of one end of the service link, as they arrive on its socket.
//
// Both ends of the link speak in lines of JSON ended by a line feed (0x0A). Bytes come in
// through a fixed read buffer of kReadBufferBytes; a line is gathered in a second buffer that
// is reused for the next line. A line is refused as soon as it passes the limit, without
// waiting for its end, so a peer that never sends a line feed costs at most the limit.
//
// Threads: the socket's executor only.
#ifndef VQ_IPC_LINE_READER_H_
#define VQ_IPC_LINE_READER_H_

#include <array>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace vq::ipc {

// The longest line accepted, counted in bytes with its line feed: 64 MiB, room for the
// largest reply (a long history) with a wide margin.
inline constexpr std::size_t kMaxIpcLine = 64 * 1024 * 1024;
// How much is read from the socket at once.
inline constexpr std::size_t kReadBufferBytes = 8 * 1024;

class LineReader {
 public:
  using Socket = asio::local::stream_protocol::socket;

  // REQUIRES: `socket` outlives the reader; max_line > 0.
  explicit LineReader(Socket& socket, std::size_t max_line = kMaxIpcLine);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line feed; a last line that the stream ends without one is a
  // line too. The view is valid until the next call. Fails, after which every call fails:
  // - kUnexpectedEof "end of stream" when the stream ended (also when the peer reset it);
  // - kInvalidData "message too large" when the line, with its line feed, would pass
  //   max_line bytes;
  // - kInvalidData "stream did not contain valid UTF-8" for a line that is not UTF-8;
  // - the read error, as "could not read the link: {}".
  // REQUIRES: no other read_line of this reader is in progress.
  asio::awaitable<Result<std::string_view>> read_line();

  // The longest line taken, counted with its line feed.
  std::size_t max_line() const { return max_line_; }

 private:
  Result<std::string_view> finish_line();
  Result<std::string_view> fail(Status status);

  Socket& socket_;
  const std::size_t max_line_;
  std::array<char, kReadBufferBytes> buffer_;
  std::size_t begin_ = 0;  // buffer_[begin_, end_) is read but not yet taken
  std::size_t end_ = 0;
  std::string line_;
  Status failed_;  // once set, every later call returns it
};

}  // namespace vq::ipc

#endif  // VQ_IPC_LINE_READER_H_
