// WebSession: the browser upload server's wing of an engine. It owns the session's state (what
// clients see, the page token, the running uploads and their cancel tokens, the session's own
// token) and changes it in short steps under its one lock, the web lock. Starting a session
// binds a listener and starts the server (web_session.h); the server's connections call in
// here, never the other way round.
//
//   no session --start--> running --stop (no upload active, or cancel_uploads)--> no session
//                         running --stop while uploads run--> draining
//                         draining --last upload ended, then web_settle_delay quiet--> no session
//                         draining --start--> running
//
// While draining, the page and new uploads keep working. The node's shutdown token is the
// parent of the session's, which is the parent of each upload's: shutting the engine down ends
// the listener, the connections and the uploads.
//
// Publishing sends a copy of the WebReceiveState on the node's events after the web lock is
// released. Progress is published at most once per web_publish_delay: an update inside the
// window schedules one delayed publish, which carries the state as it is when it runs.
//
// Made once per engine and shared, by std::shared_ptr, by the server's tasks; it holds the node
// and the download folder it serves, never the other way round. Threads: the node's executor.
#ifndef VQ_CORE_WEB_SESSION_STATE_H_
#define VQ_CORE_WEB_SESSION_STATE_H_

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/web_receive.h"
#include "core/async/cancel_token.h"
#include "core/node/guarded.h"
#include "core/node/node.h"
#include "core/transfer/receive/download_folder.h"

namespace vq::web {

// The upload list keeps at most this many rows; beyond it the oldest finished rows go.
inline constexpr std::size_t kMaxUploadRows = 500;

// The session's state. A session exists exactly while `session_cancel` is present; ending it
// keeps the port, addresses, token and finished rows, so clients go on seeing the last
// addresses until the next start.
//
// Every field is protected by the web lock (WebSession's mutex), which is held only for steps
// that never wait; no other engine lock is taken while it is held.
struct SessionState {
  api::WebReceiveState receive_state;  // what clients see
  std::string url_token;               // the page's random path
  std::optional<std::chrono::steady_clock::time_point> last_publish;
  // One cancel token per upload in progress, each a child of `session_cancel`; the keys are
  // the ids of the rows in `receive_state` that are active.
  std::map<std::string, async::CancelToken, std::less<>> active_uploads;
  std::uint64_t generation = 0;  // counts sessions, so a late settle task knows its own
  // A child of the node's shutdown token; ends the accept loop, the heads being read and,
  // through its children, every upload.
  std::optional<async::CancelToken> session_cancel;
  bool publish_pending = false;  // a delayed progress event is scheduled
};

// Ends the session in `state`: cancels its token, forgets the active uploads, marks their rows
// canceled and clears `running` and `draining`. REQUIRES: the web lock is held; the caller
// publishes afterwards.
void reset_web_session(SessionState& state);

// Removes up to `limit` rows that are no longer active, oldest first; active rows stay.
void prune_finished_uploads(std::vector<api::WebUpload>& uploads, std::size_t limit);

// How an upload ended, for its row.
struct UploadEnd {
  api::WebUploadState state = api::WebUploadState::kFailed;  // kDone, kFailed or kCanceled
  std::string text;  // done: the saved file's path; failed: why; canceled: empty
};

class WebSession : public std::enable_shared_from_this<WebSession> {
 public:
  // REQUIRES: `node` runs; made once per node, with std::make_shared, on its executor.
  // `folder` is the engine's download folder, which the uploads share with the receives.
  WebSession(std::shared_ptr<node::Node> node, std::shared_ptr<transfer::DownloadFolder> folder);
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // The node this wing serves; lives as long as the wing.
  const std::shared_ptr<node::Node>& node() const { return node_; }
  // The download folder the uploads are saved into; lives as long as the wing.
  const std::shared_ptr<transfer::DownloadFolder>& download_folder() const { return folder_; }

  // ---- Starting (web_receive_start) and stopping.

  // When a session exists: clears `draining`, lists the page addresses afresh, publishes the
  // state and returns it; none, publishing nothing, otherwise.
  std::optional<api::WebReceiveState> refresh();
  // Makes a fresh session on `port` with `session_cancel` as its token, a new page token and
  // an empty upload list, publishes its state and returns it with true. When a session exists
  // by now, returns that one's state with false, publishing nothing and leaving
  // `session_cancel` out.
  std::pair<api::WebReceiveState, bool> open(std::uint16_t port,
                                             const async::CancelToken& session_cancel);
  // Ends the session now when `cancel_uploads` or no upload is active (its running uploads end
  // as canceled), otherwise lets it drain; publishes the state. Does nothing without a
  // session.
  void stop(bool cancel_uploads);

  // ---- What the server's connections ask.

  // The page's path: "/" and the token of the current or last session.
  std::string base_path();
  // Enters `row` and its upload's `cancel` token and publishes; false, entering nothing, when
  // no session exists any more. Beyond kMaxUploadRows rows the oldest finished ones go.
  bool register_upload(api::WebUpload row, const async::CancelToken& cancel);
  // Sets `received` of the upload `id` (if its row is still listed) and publishes, at most
  // once per web_publish_delay.
  void update_upload_progress(std::string_view id, std::uint64_t received);
  // Forgets the upload `id` and gives its row, if still listed, its final state as `end` says
  // (done also sets `received` to `size`); publishes. When that was the last upload of a
  // draining session, starts the session's settle task.
  void end_upload(std::string_view id, const UploadEnd& end);

  // Publishes the state now and records the moment.
  void publish_web_state();
  // A copy of the state clients see.
  api::WebReceiveState receive_state();

  // Ends a draining session of `generation` after web_settle_delay, if by then it is still
  // that session, still draining and without an active upload.
  static asio::awaitable<void> upload_settle_task(std::shared_ptr<WebSession> self,
                                                  std::uint64_t generation);

  // The state itself, under the web lock. For tests, which set it up and look into it.
  node::Guarded<SessionState>::Locked lock_for_testing() { return state_.lock(); }

 private:
  static asio::awaitable<void> publish_later_task(std::shared_ptr<WebSession> self);
  void publish(api::WebReceiveState state);

  const std::shared_ptr<node::Node> node_;
  const std::shared_ptr<transfer::DownloadFolder> folder_;
  node::Guarded<SessionState> state_;  // the web lock
};

}  // namespace vq::web

#endif  // VQ_CORE_WEB_SESSION_STATE_H_
