#include "core/web/web_session.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/async/race.h"
#include "core/node/sockets.h"
#include "core/web/addresses.h"
#include "core/web/http_server.h"

namespace vq::web {
namespace {

using Clock = std::chrono::steady_clock;

void publish(node::Node& node, api::WebReceiveState state) {
  node.events.publish(api::Event{api::Event::WebReceive{std::move(state)}});
}

asio::awaitable<void> publish_later_task(std::shared_ptr<node::Node> node) {
  co_await async::sleep_for(node->options.tuning.web_publish_delay);
  node->web.lock()->publish_pending = false;
  publish_web_state(*node);
}

// The state of a session that exists, refreshed; none without a session.
std::optional<api::WebReceiveState> refresh_session(node::Node& node) {
  auto web = node.web.lock();
  if (!web->session_cancel) return std::nullopt;
  web->receive_state.draining = false;
  // The computer's addresses may have changed since the session began.
  web->receive_state.urls = web_page_url(web->receive_state.port, web->url_token);
  return web->receive_state;
}

}  // namespace

Result<api::WebReceiveState> web_receive_start(const std::shared_ptr<node::Node>& node,
                                               std::shared_ptr<transfer::DownloadFolder> folder) {
  if (std::optional<api::WebReceiveState> running = refresh_session(*node)) {
    publish(*node, *running);
    return *std::move(running);
  }

  // Bound without the lock, so another start may have made a session meanwhile.
  std::optional<asio::ip::tcp::acceptor> listener;
  Status last_failure;
  for (std::uint16_t port : node->options.tuning.web_ports) {
    Result<asio::ip::tcp::acceptor> bound = node::bind_listener(node->executor, port);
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
  async::CancelToken session_cancel = node->shutdown_token.child();

  api::WebReceiveState copy;
  {
    auto web = node->web.lock();
    if (web->session_cancel) return web->receive_state;  // the listener closes as it goes
    web->url_token = random_url_token();
    ++web->generation;
    web->session_cancel = session_cancel;
    web->active_uploads.clear();
    web->receive_state =
        api::WebReceiveState{true, false, port, web_page_url(port, web->url_token), {}};
    copy = web->receive_state;
  }
  node::spawn_task(
      *node, "web accept loop",
      web_accept_loop(std::move(*listener), node, std::move(folder), std::move(session_cancel)));
  publish(*node, copy);
  return copy;
}

void web_receive_stop(node::Node& node, bool cancel_uploads) {
  api::WebReceiveState copy;
  {
    auto web = node.web.lock();
    if (!web->session_cancel) return;
    if (cancel_uploads || web->active_uploads.empty()) {
      reset_web_session(*web);
    } else {
      web->receive_state.draining = true;
    }
    copy = web->receive_state;
  }
  publish(node, std::move(copy));
}

void reset_web_session(node::WebSession& web) {
  if (web.session_cancel) std::exchange(web.session_cancel, std::nullopt)->cancel();
  web.active_uploads.clear();
  for (api::WebUpload& row : web.receive_state.uploads) {
    if (row.state == api::WebUploadState::kActive) row.state = api::WebUploadState::kCanceled;
  }
  web.receive_state.running = false;
  web.receive_state.draining = false;
}

void publish_web_state(node::Node& node) {
  api::WebReceiveState copy;
  {
    auto web = node.web.lock();
    web->last_publish = Clock::now();
    copy = web->receive_state;
  }
  publish(node, std::move(copy));
}

void update_upload_progress(const std::shared_ptr<node::Node>& node, std::string_view id,
                            std::uint64_t received) {
  const Clock::time_point now = Clock::now();
  api::WebReceiveState copy;
  {
    auto web = node->web.lock();
    auto& uploads = web->receive_state.uploads;
    auto row = std::find_if(uploads.begin(), uploads.end(),
                            [id](const api::WebUpload& u) { return u.id == id; });
    if (row != uploads.end()) row->received = received;
    // A clock reading earlier than the last publish counts as no time passed.
    if (web->last_publish && now < *web->last_publish + node->options.tuning.web_publish_delay) {
      if (!std::exchange(web->publish_pending, true)) {
        node::spawn_task(*node, "web publish", publish_later_task(node));
      }
      return;
    }
    web->last_publish = now;
    copy = web->receive_state;
  }
  publish(*node, std::move(copy));
}

void prune_finished_uploads(std::vector<api::WebUpload>& uploads, std::size_t limit) {
  std::size_t dropped = 0;
  std::erase_if(uploads, [&](const api::WebUpload& row) {
    if (dropped == limit || row.state == api::WebUploadState::kActive) return false;
    ++dropped;
    return true;
  });
}

asio::awaitable<void> upload_settle_task(std::shared_ptr<node::Node> node,
                                         std::uint64_t generation) {
  co_await async::sleep_for(node->options.tuning.web_settle_delay);
  {
    auto web = node->web.lock();
    if (web->generation != generation || !web->receive_state.draining ||
        !web->active_uploads.empty()) {
      co_return;
    }
    reset_web_session(*web);
  }
  publish_web_state(*node);
}

}  // namespace vq::web
