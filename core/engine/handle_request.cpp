/*
 * Dispatches each client request to the handler overloaded for its type, against one running
 * engine's wings. handle_request visits the request's variant, moves the alternative into the
 * matching handler, and awaits the coroutine it returns. Each handler holds its own shared pointer
 * to the wings, so the wings stay alive while it runs. Most handlers pass a failing Result or
 * Status back as the error and wrap a success in the matching kind of Reply.
 */
#include "core/engine/handle_request.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/node/add_from_link.h"
#include "core/node/chat.h"
#include "core/node/connect_link.h"
#include "core/node/devices.h"
#include "core/node/history.h"
#include "core/node/settings.h"
#include "core/transfer/send/outbox.h"
#include "core/web/web_session.h"

namespace vq::engine {
namespace {

using api::Reply;
using api::Request;
using WingsPtr = std::shared_ptr<Wings>;
using Answer = asio::awaitable<Result<Reply>>;

// The reply of every request that answers nothing but success.
Result<Reply> ok() { return Reply{Reply::Ok{}}; }

// One handler per request; each takes its request by value, since it may run after the
// caller's copy is gone.

// Each awaited value is named before it goes into a reply: the g++ 12 co_await workaround
// (CMakeLists.txt).

Answer handle(WingsPtr w, Request::Hello) {
  api::Snapshot snapshot = co_await w->snapshot();
  co_return Reply{Reply::Snapshot{std::move(snapshot)}};
}

Answer handle(WingsPtr w, Request::History r) {
  // Clamped in the 64-bit type before narrowing: a limit of 1,000,000 becomes 5000, and 0 stays 0.
  auto limit = static_cast<std::size_t>(std::min(r.limit, kMaxHistoryEntries));
  std::vector<storage::ChatEntry> entries =
      co_await node::load_history_task(w->node, std::move(r.conv), limit);
  co_return Reply{Reply::History{std::move(entries)}};
}

Answer handle(WingsPtr w, Request::SendMessage r) {
  Result<storage::ChatEntry> entry =
      co_await node::send_message(w->node, std::move(r.conv), std::move(r.text));
  if (!entry.ok()) co_return entry.status();
  co_return Reply{Reply::Entry{std::move(*entry)}};
}

Answer handle(WingsPtr w, Request::SendFiles r) {
  Result<std::string> tid =
      co_await transfer::send_files(w->transfers, std::move(r.peer), std::move(r.paths));
  if (!tid.ok()) co_return tid.status();
  co_return Reply{Reply::Transfer{std::move(*tid)}};
}

// An id that is not in the table is answered ok as well.
Answer handle(WingsPtr w, Request::CancelTransfer r) {
  w->transfers->cancel(r.tid);
  co_return ok();
}

Answer handle(WingsPtr w, Request::RespondOffer r) {
  w->transfers->respond_offer(r.tid, r.accept);
  co_return ok();
}

Answer handle(WingsPtr w, Request::MarkRead r) {
  node::mark_read(*w->node, r.conv);
  co_return ok();
}

Answer handle(WingsPtr w, Request::UpdateConfig r) {
  // The bool says whether the changed settings need a restart; settings problems come back as the
  // error.
  Result<bool> restart = node::update_settings(*w->node, std::move(r.patch));
  if (!restart.ok()) co_return restart.status();
  co_return Reply{Reply::Config{*restart}};
}

Answer handle(WingsPtr w, Request::AddPeer r) {
  Status added = node::add_peer(*w->node, r.spec);
  if (!added.ok()) co_return added;
  co_return ok();
}

Answer handle(WingsPtr w, Request::AddFromLink r) {
  Result<api::PeerInfo> peer = co_await node::add_from_link(w->node, std::move(r.link));
  if (!peer.ok()) co_return peer.status();
  co_return Reply{Reply::Peer{std::move(*peer)}};
}

Answer handle(WingsPtr w, Request::ConnectLink) {
  co_return Reply{Reply::Link{node::build_add_link(*w->node)}};
}

Answer handle(WingsPtr w, Request::UpdatePeer r) {
  Result<api::PeerInfo> peer = w->update_peer(r.id, r.patch);
  if (!peer.ok()) co_return peer.status();
  co_return Reply{Reply::Peer{std::move(*peer)}};
}

Answer handle(WingsPtr w, Request::ForgetPeer r) {
  Status forgotten = w->forget(r.id);
  if (!forgotten.ok()) co_return forgotten;
  co_return ok();
}

Answer handle(WingsPtr w, Request::ForgetUnusedPeers r) {
  std::uint64_t count = 0;
  // A dry run only counts the unused devices; otherwise they are forgotten, and the reply carries
  // the count that forget_unused returns.
  if (r.dry_run) {
    std::vector<std::string> unused = co_await w->unused_devices();
    count = unused.size();
  } else {
    count = co_await w->forget_unused();
  }
  co_return Reply{Reply::Count{count}};
}

Answer handle(WingsPtr w, Request::WebReceiveStart) {
  Result<api::WebReceiveState> state = web::web_receive_start(w->web);
  if (!state.ok()) co_return state.status();
  co_return Reply{Reply::WebReceive{std::move(*state)}};
}

// A stop without a session is answered ok as well.
Answer handle(WingsPtr w, Request::WebReceiveStop r) {
  w->web->stop(r.cancel_uploads);
  co_return ok();
}

// The requests that only the service acts on.
Answer handle(WingsPtr, Request::SetFocus) { co_return ok(); }
Answer handle(WingsPtr, Request::OpenWindow) { co_return ok(); }
Answer handle(WingsPtr, Request::Quit) { co_return ok(); }

// Both update requests fail with one fixed text, whatever they carry.
Answer handle(WingsPtr, Request::CheckForUpdate) {
  co_return Status::error("Updates need the Parcelwick service.");
}
Answer handle(WingsPtr, Request::InstallUpdate) {
  co_return Status::error("Updates need the Parcelwick service.");
}

}  // namespace

asio::awaitable<Result<Reply>> handle_request(Request request, WingsPtr w) {
  // Every overload returns the same Answer type, as std::visit requires. The alternative is moved
  // out of the request rather than copied, and the visit only creates the handler's coroutine: an
  // asio awaitable does not run until it is awaited on the next line.
  Answer answer = std::visit([&w](auto& r) { return handle(w, std::move(r)); }, request.value);
  co_return co_await std::move(answer);
}

}  // namespace vq::engine
