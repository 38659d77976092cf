// The HTTP side of a browser upload session: the accept loop, one task per connection, and
// the writers of every response. Each connection carries one request and is closed after
// its response (no keep-alive, no chunked bodies, no TLS):
//
//   GET or HEAD {base} or {base}/    the upload page (HEAD gets the body too)
//   POST {base}/upload?name=...      one upload (upload.h)
//   anything else                    404 with the not-found page
//
// where {base} is "/" and the session's token. A head must begin within web_first_byte_limit
// and be whole within web_head_limit of the connection's start and within kMaxHeadBytes;
// otherwise, or when the session ends while it arrives, the connection is closed without a
// reply. Connections are capped in all and per address, a newcomer taking the place of an
// idle one, and an address that keeps asking for wrong page paths is refused for a while with
// 429 (client_limits.h).
//
// Threads: the node's executor only.
#ifndef VQ_CORE_WEB_HTTP_SERVER_H_
#define VQ_CORE_WEB_HTTP_SERVER_H_

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string_view>

#include "core/async/cancel_token.h"
#include "core/base/status.h"
#include "core/node/node.h"
#include "core/transfer/receive/download_folder.h"

namespace vq::web {

// Where a refused upload's rest is read into, and how much of it is read at most.
inline constexpr std::size_t kDrainBufferBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxDrainBytes = 32 * 1024 * 1024;

// Accepts connections on `listener` until `session_cancel` fires, then closes it. A failed
// accept pauses tuning.accept_error_pause. Uploads are saved into `folder`'s download folder.
asio::awaitable<void> web_accept_loop(asio::ip::tcp::acceptor listener,
                                      std::shared_ptr<node::Node> node,
                                      std::shared_ptr<transfer::DownloadFolder> folder,
                                      async::CancelToken session_cancel);

// Writes one whole response (response_head, then `body`) within `limit`, then shuts the
// sending direction down; the stream stays open. Fails with the first write error, or
// kTimedOut when the browser does not take the bytes in time (the stream is then closed).
asio::awaitable<Status> write_response(asio::ip::tcp::socket& stream, std::string_view status,
                                       std::string_view content_type, std::string_view body,
                                       std::chrono::milliseconds limit);

// Answers `status` with the plain text `message`, then reads and drops what the browser still
// sends, at most kMaxDrainBytes within tuning.web_drain_limit, and closes the stream. A
// browser that is cut off while it sends often misses the reply; draining lets it read it.
asio::awaitable<void> reject_and_drain(asio::ip::tcp::socket stream, std::string_view status,
                                       std::string_view message, const node::Tuning& tuning);

}  // namespace vq::web

#endif  // VQ_CORE_WEB_HTTP_SERVER_H_
