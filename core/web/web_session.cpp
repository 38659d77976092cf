#include "core/web/web_session.h"

#include <optional>
#include <utility>

#include "core/node/sockets.h"
#include "core/web/http_server.h"

namespace vq::web {

Result<api::WebReceiveState> web_receive_start(const std::shared_ptr<WebSession>& session) {
  if (std::optional<api::WebReceiveState> running = session->refresh()) {
    return *std::move(running);
  }

  // Bound without the lock, so another start may have made a session meanwhile.
  node::Node& node = *session->node();
  std::optional<asio::ip::tcp::acceptor> listener;
  Status last_failure;
  for (std::uint16_t port : node.options.tuning.web_ports) {
    Result<asio::ip::tcp::acceptor> bound = node::bind_listener(node.executor, port);
    if (bound.ok()) {
      listener.emplace(std::move(*bound));
      break;
    }
    last_failure = bound.status();
  }
  if (!listener) {
    return Status::error("could not start the web server: " + last_failure.to_string());
  }
  asio::error_code error;
  const std::uint16_t port = listener->local_endpoint(error).port();
  if (error) return Status::error(error.message());
  async::CancelToken session_cancel = node.shutdown_token.child();

  auto [state, fresh] = session->open(port, session_cancel);
  // A session made meanwhile keeps its own listener; this one closes as it goes.
  if (fresh) {
    node::spawn_task(node, "web accept loop",
                     web_accept_loop(std::move(*listener), session, std::move(session_cancel)));
  }
  return state;
}

}  // namespace vq::web
