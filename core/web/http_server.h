// The HTTP side of a browser upload session: the accept loop, one task per connection, and
// the writers of every response. Each connection carries one request and is closed after
// its response (no keep-alive, no chunked bodies, no TLS):
//
//   GET or HEAD {base} or {base}/    the upload page (HEAD gets the body too)
//   POST {base}/upload?name=...      one upload (upload.h): refused, or taken ("100 Continue"
//                                    first when asked), its body received, answered, and
//                                    only then its row ended
//   anything else                    404 with the not-found page
//
// where {base} is "/" and the session's token. A head must begin within web_first_byte_limit
// and be whole within web_head_limit of the connection's start and within kMaxHeadBytes;
// otherwise, or when the session ends while it arrives, the connection is closed without a
// reply. Connections are capped in all and per address, a newcomer taking the place of an
// idle one, and an address that keeps asking for wrong page paths is refused for a while with
// 429 (client_limits.h).
//
// Handlers decide and return an HttpResponse (http_response.h); the server alone writes to
// the browser. Every response is written whole within web_idle_limit and the sending direction
// then shut down; a refusal, whose body was left unread, is followed by reading and dropping
// what the browser still sends, at most kMaxDrainBytes within web_drain_limit, since a browser
// that is cut off while it sends often misses the answer.
//
// Threads: the node's executor only.
#ifndef VQ_CORE_WEB_HTTP_SERVER_H_
#define VQ_CORE_WEB_HTTP_SERVER_H_

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/async/cancel_token.h"
#include "core/web/session_state.h"

namespace vq::web {

// Where a refused upload's rest is read into, and how much of it is read at most.
inline constexpr std::size_t kDrainBufferBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxDrainBytes = 32 * 1024 * 1024;

// Accepts connections on `listener` for `session` until `session_cancel` fires, then closes
// it. A failed accept pauses tuning.accept_error_pause.
asio::awaitable<void> web_accept_loop(asio::ip::tcp::acceptor listener,
                                      std::shared_ptr<WebSession> session,
                                      async::CancelToken session_cancel);

}  // namespace vq::web

#endif  // VQ_CORE_WEB_HTTP_SERVER_H_
