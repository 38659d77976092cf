/*
 * Sends chat messages. session_sender finds a device's session writer in the node's session table,
 * or dials the device when it has none. send_message checks the text, builds an outgoing entry and
 * queues a Msg frame for one device or an Everyone frame for every session, then records the
 * entry. Only a Msg sent to one device is handed to await_acknowledgement, so only that kind can
 * be confirmed as delivered later.
 */
#include "core/node/chat.h"

#include <optional>
#include <utility>

#include "core/node/dial.h"
#include "core/node/history.h"
#include "core/node/ids.h"
#include "core/node/peers.h"
#include "core/node/session.h"
#include "core/node/unacknowledged.h"
#include "core/storage/unicode.h"

namespace vq::node {
namespace {

using wire::Frame;
using Sender = async::UnboundedChannel<Frame>::Sender;

// Copies the session's sender while the table is locked, so the lock is released before any await.
// Returns nullopt when the device has no session.
std::optional<Sender> current_sender(Node& node, const std::string& id) {
  auto sessions = node.sessions.table.lock();
  auto it = sessions->find(id);
  if (it == sessions->end()) return std::nullopt;
  return it->second.outgoing;
}

}  // namespace

asio::awaitable<Result<Sender>> session_sender(std::shared_ptr<Node> node, std::string id) {
  if (std::optional<Sender> sender = current_sender(*node, id)) co_return std::move(*sender);
  // A blocked device is refused before any dial, so no connection is attempted.
  if (is_blocked(*node, id)) {
    co_return Status::error("You blocked " + peer_name(*node, id) +
                            ". Unblock it to send messages.");
  }
  std::optional<asio::ip::tcp::endpoint> address = peer_address(*node, id);
  if (!address) co_return Status::error(peer_name(*node, id) + " is not reachable right now");
  Status dialled = co_await connect_session(node, *address, id);
  // Another dial may have brought the session even when this one failed.
  if (std::optional<Sender> sender = current_sender(*node, id)) co_return std::move(*sender);
  std::string unreachable = peer_name(*node, id) + " is not reachable right now";
  if (!dialled.ok()) unreachable += ": " + dialled.to_string();
  co_return Status::error(std::move(unreachable));
}

asio::awaitable<Result<storage::ChatEntry>> send_message(std::shared_ptr<Node> node,
                                                         std::string conv, std::string text) {
  // The blank check comes first, so 70,000 spaces fail as empty, not as too long.
  if (storage::is_blank(text)) co_return Status::error("message is empty");
  if (text.size() > kMaxMessageBytes) co_return Status::error("message is too long");

  storage::ChatEntry entry;
  entry.kind = storage::EntryKind::kMsg;
  entry.dir = storage::Direction::kOut;
  entry.sender_id = node->identity.id;
  entry.sender_name = node->store.lock()->config.display_name;
  entry.text = std::move(text);
  entry.ts = now_ms();
  entry.mid = new_id();
  entry.conv = std::move(conv);
  Frame::Message message{entry.mid, *entry.text, entry.ts};

  // The match is exact and case-sensitive, so "Everyone" is treated as a device id.
  if (entry.conv == kEveryone) {
    auto sessions = node->sessions.table.lock();
    // A session whose writer has ended is skipped without a word.
    for (const auto& [id, session] : *sessions)
      session.outgoing.send(Frame{Frame::Everyone{message}});
  } else {
    Result<Sender> sender = co_await session_sender(node, entry.conv);
    if (!sender.ok()) co_return sender.status();
    Frame::Msg msg{std::move(message)};
    if (!sender->send(Frame{msg})) {
      co_return Status::error(peer_name(*node, entry.conv) + " went offline");
    }
    await_acknowledgement(*node, entry.conv, std::move(msg));
  }
  // The entry is recorded only after the send went through, so each failure above records nothing.
  record_entry(*node, entry);
  co_return entry;
}

}  // namespace vq::node
