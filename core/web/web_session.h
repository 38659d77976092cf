// The browser upload session of a node: starting, refreshing, draining and ending it, the
// progress of its uploads, and publishing its state to clients as web_receive events.
//
//   no session --start--> running --stop (no upload active, or cancel_uploads)--> no session
//                         running --stop while uploads run--> draining
//                         draining --last upload ended, then web_settle_delay quiet--> no session
//                         draining --start--> running
//
// The node's shutdown token is the parent of the session's, which is the parent of each
// upload's: shutting the engine down ends the listener, the connections and the uploads.
// While draining, the page and new uploads keep working.
//
// Publishing sends a copy of the WebReceiveState on the node's events after the web lock is
// released. Progress is published at most once per web_publish_delay: an update inside the
// window schedules one delayed publish, which carries the state as it is when it runs.
//
// Threads: the node's executor only. The web lock is held for short steps that never wait,
// and no other engine lock is taken while it is held.
#ifndef VQ_CORE_WEB_WEB_SESSION_H_
#define VQ_CORE_WEB_WEB_SESSION_H_

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/api/web_receive.h"
#include "core/base/result.h"
#include "core/node/node.h"
#include "core/transfer/receive/download_folder.h"

namespace vq::web {

// The upload list keeps at most this many rows; beyond it the oldest finished rows go.
inline constexpr std::size_t kMaxUploadRows = 500;

// Starts a session: binds the first port of tuning.web_ports that is free, draws a new page
// token, lists the page addresses and starts accepting uploads into `folder`, the download
// folder the engine's receives share; or, when a session exists, only
// clears `draining` and lists the addresses afresh. Publishes the state and returns it.
// Fails, changing nothing, with "could not start the web server: {last bind error}", or with
// the error of reading the bound port. A start that finds a session made meanwhile by another
// start returns that session's state and publishes nothing.
Result<api::WebReceiveState> web_receive_start(const std::shared_ptr<node::Node>& node,
                                               std::shared_ptr<transfer::DownloadFolder> folder);

// Ends the session now when `cancel_uploads` or no upload is active (its running uploads end
// as canceled), otherwise lets it drain. Publishes the state; does nothing without a session.
void web_receive_stop(node::Node& node, bool cancel_uploads);

// Ends the session: cancels its token, forgets the active uploads, marks their rows
// canceled and clears `running` and `draining`. REQUIRES: the web lock is held (`web` is the
// locked record); the caller publishes afterwards.
void reset_web_session(node::WebSession& web);

// Publishes the state now and records the moment.
void publish_web_state(node::Node& node);

// Sets `received` of the upload `id` (if its row is still listed) and publishes, at most once
// per web_publish_delay.
void update_upload_progress(const std::shared_ptr<node::Node>& node, std::string_view id,
                            std::uint64_t received);

// Removes up to `limit` rows that are no longer active, oldest first; active rows stay.
void prune_finished_uploads(std::vector<api::WebUpload>& uploads, std::size_t limit);

// Ends a draining session of `generation` after web_settle_delay, if by then it is still
// that session, still draining and without an active upload.
asio::awaitable<void> upload_settle_task(std::shared_ptr<node::Node> node,
                                         std::uint64_t generation);

}  // namespace vq::web

#endif  // VQ_CORE_WEB_WEB_SESSION_H_
