/*
 * Keeps one web receive session's state behind a lock and announces its changes as WebReceive
 * events, always published after the lock is released. open starts a session with a fresh URL
 * token and generation; register_upload and update_upload_progress add and advance upload rows,
 * and end_upload records each row's outcome. stop either resets the session at once or, while
 * uploads are still active, marks it draining. The end of the last active upload then spawns a
 * settle task, which resets the session after web_settle_delay if nothing changed meanwhile.
 * Progress is published at most once per web_publish_delay, and the rest is folded into one
 * delayed publish.
 */
#include "core/web/session_state.h"

#include <algorithm>
#include <utility>

#include "core/async/race.h"
#include "core/web/addresses.h"

namespace vq::web {
namespace {

using Clock = std::chrono::steady_clock;

// The row of upload `id`, or the end of `uploads`.
std::vector<api::WebUpload>::iterator find_row(std::vector<api::WebUpload>& uploads,
                                               std::string_view id) {
  return std::find_if(uploads.begin(), uploads.end(),
                      [id](const api::WebUpload& u) { return u.id == id; });
}

}  // namespace

// Ends the session held in `state`. Its token is taken out before being cancelled, so the state
// shows no session from here on. Rows still active are marked canceled, and finished rows keep
// their outcome.
void reset_web_session(SessionState& state) {
  if (state.session_cancel) std::exchange(state.session_cancel, std::nullopt)->cancel();
  state.active_uploads.clear();
  for (api::WebUpload& row : state.receive_state.uploads) {
    if (row.state == api::WebUploadState::kActive) row.state = api::WebUploadState::kCanceled;
  }
  state.receive_state.running = false;
  state.receive_state.draining = false;
}

// Erases up to `limit` rows that are not active, earliest first as erase_if walks in order. Active
// rows are kept, so with many active rows the list can stay over its cap. Example: limit 2 and
// states done, active, failed, done leave active and done.
void prune_finished_uploads(std::vector<api::WebUpload>& uploads, std::size_t limit) {
  std::size_t dropped = 0;
  std::erase_if(uploads, [&](const api::WebUpload& row) {
    if (dropped == limit || row.state == api::WebUploadState::kActive) return false;
    ++dropped;
    return true;
  });
}

WebSession::WebSession(std::shared_ptr<node::Node> node,
                       std::shared_ptr<transfer::DownloadFolder> folder)
    : node_(std::move(node)), folder_(std::move(folder)) {}

// Returns nothing when no session is open. Otherwise it clears draining, rebuilds the page URLs
// from the stored port and token, and publishes the result.
std::optional<api::WebReceiveState> WebSession::refresh() {
  api::WebReceiveState copy;
  {
    auto state = state_.lock();
    if (!state->session_cancel) return std::nullopt;
    state->receive_state.draining = false;
    // The computer's addresses may have changed since the session began.
    state->receive_state.urls = web_page_url(state->receive_state.port, state->url_token);
    copy = state->receive_state;
  }
  publish(copy);
  return copy;
}

// When a session is already open, returns its state and false, leaving it untouched. Otherwise a
// new token replaces the old page address, and the raised generation makes any settle task of an
// earlier session give up.
std::pair<api::WebReceiveState, bool> WebSession::open(std::uint16_t port,
                                                       const async::CancelToken& session_cancel) {
  api::WebReceiveState copy;
  {
    auto state = state_.lock();
    if (state->session_cancel) return {state->receive_state, false};
    state->url_token = random_url_token();
    ++state->generation;
    state->session_cancel = session_cancel;
    state->active_uploads.clear();
    state->receive_state =
        api::WebReceiveState{true, false, port, web_page_url(port, state->url_token), {}};
    copy = state->receive_state;
  }
  publish(copy);
  return {std::move(copy), true};
}

// Does nothing when no session is open. With uploads still active and `cancel_uploads` false, the
// session only turns draining and keeps its token so those uploads can finish; end_upload later
// settles it.
void WebSession::stop(bool cancel_uploads) {
  api::WebReceiveState copy;
  {
    auto state = state_.lock();
    if (!state->session_cancel) return;
    if (cancel_uploads || state->active_uploads.empty()) {
      reset_web_session(*state);
    } else {
      state->receive_state.draining = true;
    }
    copy = state->receive_state;
  }
  publish(std::move(copy));
}

std::string WebSession::base_path() { return "/" + state_.lock()->url_token; }

// Returns false when no session is open. Past kMaxUploadRows rows, the earliest finished rows are
// dropped to get back to the cap where possible.
bool WebSession::register_upload(api::WebUpload row, const async::CancelToken& cancel) {
  {
    auto state = state_.lock();
    if (!state->session_cancel) return false;
    state->active_uploads.insert_or_assign(row.id, cancel);
    auto& uploads = state->receive_state.uploads;
    uploads.push_back(std::move(row));
    if (uploads.size() > kMaxUploadRows) {
      prune_finished_uploads(uploads, uploads.size() - kMaxUploadRows);
    }
  }
  publish_web_state();
  return true;
}

// Publishes at once only when web_publish_delay has passed since the last publish; otherwise at
// most one delayed publish is pending. Example: with a 200 ms delay and a publish at 1000 ms,
// progress at 1100 ms spawns the delayed task, progress at 1150 ms only updates the row, and
// progress at 1250 ms publishes at once.
void WebSession::update_upload_progress(std::string_view id, std::uint64_t received) {
  const Clock::time_point now = Clock::now();
  api::WebReceiveState copy;
  {
    auto state = state_.lock();
    auto& uploads = state->receive_state.uploads;
    if (auto row = find_row(uploads, id); row != uploads.end()) row->received = received;
    // A clock reading earlier than the last publish counts as no time passed.
    if (state->last_publish &&
        now < *state->last_publish + node_->options.tuning.web_publish_delay) {
      if (!std::exchange(state->publish_pending, true)) {
        node::spawn_task(*node_, "web publish", publish_later_task(shared_from_this()));
      }
      return;
    }
    state->last_publish = now;
    copy = state->receive_state;
  }
  publish(std::move(copy));
}

// The outcome is recorded whenever the row exists, even if its id is no longer in active_uploads.
// An unknown id changes no row but still publishes.
void WebSession::end_upload(std::string_view id, const UploadEnd& end) {
  {
    auto state = state_.lock();
    if (auto entry = state->active_uploads.find(id); entry != state->active_uploads.end()) {
      state->active_uploads.erase(entry);
    }
    auto& uploads = state->receive_state.uploads;
    if (auto row = find_row(uploads, id); row != uploads.end()) {
      row->state = end.state;
      switch (end.state) {
        case api::WebUploadState::kDone:
          // A finished row shows its full size, whatever progress was last reported.
          row->received = row->size;
          row->path = end.text;
          break;
        case api::WebUploadState::kFailed:
          row->error = end.text;
          break;
        case api::WebUploadState::kActive:
        case api::WebUploadState::kCanceled:
          break;
      }
    }
  }
  publish_web_state();
  // Checked under a second lock, after the publish. The settle task captures the generation so it
  // can tell whether the session it was meant for is still the current one.
  std::optional<std::uint64_t> settle;
  {
    auto state = state_.lock();
    if (state->receive_state.draining && state->active_uploads.empty()) {
      settle = state->generation;
    }
  }
  if (settle) {
    node::spawn_task(*node_, "web settle", upload_settle_task(shared_from_this(), *settle));
  }
}

void WebSession::publish_web_state() {
  api::WebReceiveState copy;
  {
    auto state = state_.lock();
    state->last_publish = Clock::now();
    copy = state->receive_state;
  }
  publish(std::move(copy));
}

api::WebReceiveState WebSession::receive_state() { return state_.lock()->receive_state; }

asio::awaitable<void> WebSession::upload_settle_task(std::shared_ptr<WebSession> self,
                                                     std::uint64_t generation) {
  co_await async::sleep_for(self->node_->options.tuning.web_settle_delay);
  {
    auto state = self->state_.lock();
    // Gives up if another session was opened, the session stopped draining, or an upload began
    // during the wait.
    if (state->generation != generation || !state->receive_state.draining ||
        !state->active_uploads.empty()) {
      co_return;
    }
    reset_web_session(*state);
  }
  self->publish_web_state();
}

asio::awaitable<void> WebSession::publish_later_task(std::shared_ptr<WebSession> self) {
  co_await async::sleep_for(self->node_->options.tuning.web_publish_delay);
  // publish_pending is cleared before publishing, so progress reported from here on can schedule
  // the next delayed publish.
  self->state_.lock()->publish_pending = false;
  self->publish_web_state();
}

// Every method here calls this only after releasing the state lock, so the lock is never held
// while publishing.
void WebSession::publish(api::WebReceiveState state) {
  node_->events.publish(api::Event{api::Event::WebReceive{std::move(state)}});
}

}  // namespace vq::web
