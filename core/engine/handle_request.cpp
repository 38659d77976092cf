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
#include "core/node/snapshot.h"
#include "core/node/unused_peers.h"
#include "core/transfer/send/outbox.h"
#include "core/transfer/transfer_control.h"
#include "core/web/web_session.h"

namespace vq::engine {
namespace {

using api::Reply;
using api::Request;
using NodePtr = std::shared_ptr<node::Node>;
using Answer = asio::awaitable<Result<Reply>>;

Result<Reply> ok() { return Reply{Reply::Ok{}}; }

// One handler per request; each takes its request by value, since it may run after the
// caller's copy is gone.

// Each awaited value is named before it goes into a reply: the g++ 12 co_await workaround
// (CMakeLists.txt).

Answer handle(NodePtr node, Request::Hello) {
  api::Snapshot snapshot = co_await node::build_snapshot(node);
  co_return Reply{Reply::Snapshot{std::move(snapshot)}};
}

Answer handle(NodePtr node, Request::History r) {
  auto limit = static_cast<std::size_t>(std::min(r.limit, kMaxHistoryEntries));
  std::vector<storage::ChatEntry> entries =
      co_await node::load_history_task(node, std::move(r.conv), limit);
  co_return Reply{Reply::History{std::move(entries)}};
}

Answer handle(NodePtr node, Request::SendMessage r) {
  Result<storage::ChatEntry> entry =
      co_await node::send_message(node, std::move(r.conv), std::move(r.text));
  if (!entry.ok()) co_return entry.status();
  co_return Reply{Reply::Entry{std::move(*entry)}};
}

Answer handle(NodePtr node, Request::SendFiles r) {
  Result<std::string> tid =
      co_await transfer::send_files(node, std::move(r.peer), std::move(r.paths));
  if (!tid.ok()) co_return tid.status();
  co_return Reply{Reply::Transfer{std::move(*tid)}};
}

// An id that is not in the table is answered ok as well.
Answer handle(NodePtr node, Request::CancelTransfer r) {
  transfer::cancel_transfer(*node, r.tid);
  co_return ok();
}

Answer handle(NodePtr node, Request::RespondOffer r) {
  transfer::respond_offer(*node, r.tid, r.accept);
  co_return ok();
}

Answer handle(NodePtr node, Request::MarkRead r) {
  node::mark_read(*node, r.conv);
  co_return ok();
}

Answer handle(NodePtr node, Request::UpdateConfig r) {
  Result<bool> restart = node::update_settings(*node, std::move(r.patch));
  if (!restart.ok()) co_return restart.status();
  co_return Reply{Reply::Config{*restart}};
}

Answer handle(NodePtr node, Request::AddPeer r) {
  Status added = node::add_peer(*node, r.spec);
  if (!added.ok()) co_return added;
  co_return ok();
}

Answer handle(NodePtr node, Request::AddFromLink r) {
  Result<api::PeerInfo> peer = co_await node::add_from_link(node, std::move(r.link));
  if (!peer.ok()) co_return peer.status();
  co_return Reply{Reply::Peer{std::move(*peer)}};
}

Answer handle(NodePtr node, Request::ConnectLink) {
  co_return Reply{Reply::Link{node::build_add_link(*node)}};
}

Answer handle(NodePtr node, Request::UpdatePeer r) {
  Result<api::PeerInfo> peer = node::update_peer(*node, r.id, r.patch);
  if (!peer.ok()) co_return peer.status();
  co_return Reply{Reply::Peer{std::move(*peer)}};
}

// The engine alone can only stop a forgotten device's transfers; cancel_transfer also clears
// away an interrupted receive, whose partial folder would otherwise wait for a sender the
// user has just forgotten.
Answer handle(NodePtr node, Request::ForgetPeer r) {
  std::vector<std::string> tids;
  {
    auto transfers = node->transfers.lock();
    for (const auto& [tid, entry] : *transfers) {
      if (entry.row.peer_id == r.id) tids.push_back(tid);
    }
  }
  Status forgotten = node::forget_peer(*node, r.id);
  if (!forgotten.ok()) co_return forgotten;
  for (const std::string& tid : tids) transfer::cancel_transfer(*node, tid);
  co_return ok();
}

Answer handle(NodePtr node, Request::ForgetUnusedPeers r) {
  std::uint64_t count = 0;
  if (r.dry_run) {
    std::vector<std::string> unused = co_await node::unused_peer_ids(node);
    count = unused.size();
  } else {
    count = co_await node::forget_unused_peers(node);
  }
  co_return Reply{Reply::Count{count}};
}

Answer handle(NodePtr node, Request::WebReceiveStart) {
  Result<api::WebReceiveState> state = web::web_receive_start(node);
  if (!state.ok()) co_return state.status();
  co_return Reply{Reply::WebReceive{std::move(*state)}};
}

// A stop without a session is answered ok as well.
Answer handle(NodePtr node, Request::WebReceiveStop r) {
  web::web_receive_stop(*node, r.cancel_uploads);
  co_return ok();
}

// The requests that only the service acts on.
Answer handle(NodePtr, Request::SetFocus) { co_return ok(); }
Answer handle(NodePtr, Request::OpenWindow) { co_return ok(); }
Answer handle(NodePtr, Request::Quit) { co_return ok(); }

Answer handle(NodePtr, Request::CheckForUpdate) {
  co_return Status::error("Updates need the Parcelwick service.");
}
Answer handle(NodePtr, Request::InstallUpdate) {
  co_return Status::error("Updates need the Parcelwick service.");
}

}  // namespace

asio::awaitable<Result<Reply>> handle_request(Request request, NodePtr node) {
  Answer answer =
      std::visit([&node](auto& r) { return handle(node, std::move(r)); }, request.value);
  co_return co_await std::move(answer);
}

}  // namespace vq::engine
