#include "core/node/session.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <limits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/race.h"
#include "core/async/spawn_blocking.h"
#include "core/node/chat.h"
#include "core/node/dial.h"
#include "core/node/history.h"
#include "core/node/ids.h"
#include "core/node/peer_updates.h"
#include "core/node/peers.h"
#include "core/node/reconnect.h"
#include "core/node/sockets.h"
#include "core/node/standing.h"
#include "core/node/state_save.h"
#include "core/node/unacknowledged.h"
#include "core/secure/connection_writer.h"
#include "core/secure/vanished_peer.h"
#include "core/storage/chat_entry.h"

namespace vq::node {
namespace {

using wire::Frame;
using Clock = std::chrono::steady_clock;

// What is left of one FrameRate's budget.
class FrameBudget {
 public:
  explicit FrameBudget(FrameRate rate) : rate_(rate), left_(rate.burst), at_(Clock::now()) {}

  // Spends one frame's worth; false, spending nothing, when none is left.
  bool take() {
    Clock::time_point now = Clock::now();
    double refill = std::chrono::duration<double>(now - at_).count() * rate_.per_second;
    left_ = std::min(rate_.burst, left_ + std::max(refill, 0.0));
    at_ = now;
    if (left_ < 1) return false;
    left_ -= 1;
    return true;
  }

 private:
  FrameRate rate_;
  double left_;
  Clock::time_point at_;
};

// A msg or everyone frame that a peer may send: within the text and id limits.
bool within_limits(const Frame::Message& m) {
  return m.text.size() <= kMaxMessageBytes && m.mid.size() <= kMaxMessageIdBytes;
}

void on_info(Node& node, const std::string& peer_id, const Frame::Info& info) {
  PeerReport report;
  report.name = info.name;
  report.tech = info.tech;
  refresh_seen_peer(node, peer_id, std::move(report), Standing::kUnknown);
}

// Takes `mid` back from the ids received from `peer_id`: the message was not recorded.
void unnote_message_id(Node& node, const std::string& peer_id, const std::string& mid) {
  auto recent = node.delivery.recent_ids.lock();
  auto ids = recent->find(peer_id);
  if (ids != recent->end()) std::erase(ids->second, mid);
}

// Records a message of `peer_id` in conversation `conv` unless it is a repeat; false when the
// bounds on new devices refused it (admission.h).
bool record_once(Node& node, const std::string& peer_id, const std::string& conv,
                 const Frame::Message& msg) {
  if (!note_message_id(node, peer_id, msg.mid)) return true;
  if (record_received_message(node, peer_id, conv, msg.mid, msg.text)) return true;
  unnote_message_id(node, peer_id, msg.mid);
  return false;
}

void on_msg(Node& node, const std::string& peer_id, const Frame::Msg& msg,
            const async::UnboundedChannel<Frame>::Sender& acks) {
  if (!within_limits(msg)) return;
  // Refused, it is not acknowledged: the sender keeps it and sends it again later. A repeat is
  // acknowledged again: the first acknowledgement may have been lost.
  if (record_once(node, peer_id, peer_id, msg)) acks.send(Frame{Frame::Ack{msg.mid}});
}

void on_everyone(Node& node, const std::string& peer_id, const Frame::Everyone& msg) {
  if (within_limits(msg)) record_once(node, peer_id, std::string(kEveryone), msg);
}

// The ids of the messages `peer_id` sent that the last part of its history file holds, taken
// up once a run, before its first session reads a frame: a message whose acknowledgement was
// lost before a restart comes again, and must not be recorded twice.
asio::awaitable<void> recall_message_ids(std::shared_ptr<Node> node, std::string peer_id) {
  if (node->delivery.recent_ids.lock()->contains(peer_id)) co_return;
  auto load = [&log = node->chat_log, peer_id] {
    return log.load(peer_id, std::numeric_limits<std::size_t>::max());
  };
  Result<std::vector<storage::ChatEntry>> entries =
      co_await async::spawn_blocking(node->blocking, std::move(load));
  std::deque<std::string> ids;
  if (entries.ok()) {
    for (const storage::ChatEntry& e : *entries) {
      if (e.kind != storage::EntryKind::kMsg || e.dir != storage::Direction::kIn) continue;
      ids.push_back(e.mid);
      if (ids.size() > kRecentMessageIds) ids.pop_front();
    }
  }
  // Another session of the device may have taken them up meanwhile.
  node->delivery.recent_ids.lock()->try_emplace(peer_id, std::move(ids));
}

void on_ack(Node& node, const std::string& peer_id, const Frame::Ack& ack) {
  // Every acknowledgement becomes a history line, so its id is held to the limit of the ids
  // it may name. A new device was sent nothing to acknowledge (sending saves it), and its
  // acknowledgements must not grow its history file.
  if (ack.mid.size() > kMaxMessageIdBytes || !is_saved(node, peer_id)) return;
  note_acknowledgement(node, peer_id, ack.mid);
  Status appended = node.chat_log.append(peer_id, storage::ack_line(ack.mid));
  if (!appended.ok()) log_notice(node, "Could not save chat history: " + appended.to_string());
  node.events.publish(api::Event{api::Event::Delivered{peer_id, ack.mid}});
}

// Makes room for the session of new device `peer_id` at `address`, just registered: while
// more sessions of new devices are open than the node's bounds allow, at that address or in
// all, the oldest of them goes with bye. Any host can greet with fresh keys until descriptors
// run out; the user's own devices never give way. The one that goes is not redialled: its
// discovered address is forgotten until it is seen again, or every eviction would start a dial.
void bound_new_device_sessions(Node& node, const std::string& peer_id,
                               const asio::ip::address& address) {
  if (is_saved(node, peer_id)) return;
  std::unordered_set<std::string> not_saved;
  {
    auto store = node.store.lock();
    auto sessions = node.sessions.table.lock();
    for (const auto& [id, session] : *sessions) {
      if (standing_of(store->state, id) != Standing::kSaved) not_saved.insert(id);
    }
  }
  std::vector<std::pair<std::string, Session>> evicted;
  {
    auto sessions = node.sessions.table.lock();
    std::vector<std::pair<std::uint64_t, std::string>> others;  // by serial: oldest first
    std::size_t total = 1;
    std::size_t here = 1;
    for (const auto& [id, session] : *sessions) {
      if (id == peer_id || !not_saved.contains(id)) continue;
      others.emplace_back(session.serial, id);
      ++total;
      if (session.address == address) ++here;
    }
    std::sort(others.begin(), others.end());
    for (const auto& [serial, id] : others) {
      bool over_total = total > node.options.max_new_device_sessions;
      bool over_here = here > node.options.max_new_device_sessions_per_address;
      if (!over_total && !over_here) break;
      bool at_here = sessions->at(id).address == address;
      if (!over_total && !at_here) continue;
      evicted.emplace_back(id, *remove_session(*sessions, id));
      --total;
      if (at_here) --here;
    }
  }
  if (evicted.empty()) return;
  for (auto& [id, session] : evicted) {
    give_up_session(session);
    node.discovery.discovered.lock()->erase(id);
  }
  schedule_peers_event(node);
}

// Reads and drops whatever the peer still sends, until it closes its side.
asio::awaitable<void> read_to_end(secure::SecureReader& reader) {
  for (std::size_t read = 1;; ++read) {
    if (read % kYieldFrames == 0) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    Result<std::optional<Frame>> next = co_await reader.recv_frame();
    if (!next.ok() || !next->has_value()) co_return;
  }
}

// Closes a connection this side gave up on, once the peer has closed its side or after
// `grace`: time to read the bye and close first, which a sound device does at once. Until then
// what it sends is read and dropped: closing on unread bytes would reset the connection, and the
// bye with it.
asio::awaitable<void> let_go(secure::SecureReader& reader, std::chrono::milliseconds grace) {
  co_await async::with_timeout(grace, read_to_end(reader));
  reader.close_connection();
}

// Handles the chat frames of one session until the connection ends or this side gives it up.
asio::awaitable<void> read_frames(Node& node, secure::SecureReader& reader,
                                  const std::string& peer_id,
                                  const async::UnboundedChannel<Frame>::Sender& acks,
                                  std::uint64_t serial, const async::CancelToken& given_up) {
  const Tuning& tuning = node.options.tuning;
  FrameBudget messages(tuning.message_rate);
  FrameBudget acknowledgements(tuning.ack_rate);
  FrameBudget infos(tuning.info_rate);
  for (std::size_t read = 1;; ++read) {
    if (read % kYieldFrames == 0) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    // A frame being read when this side gives the connection up is lost with the race, as
    // everything after it is: the device was sent bye.
    std::optional<Result<std::optional<Frame>>> next =
        co_await async::until_cancelled(given_up, reader.recv_frame());
    if (!next || given_up.is_cancelled() || !next->ok() || !next->value()) co_return;
    const Frame::Variant& frame = next->value()->value;
    if (const auto* info = std::get_if<Frame::Info>(&frame)) {
      if (infos.take()) on_info(node, peer_id, *info);
    } else if (const auto* msg = std::get_if<Frame::Msg>(&frame)) {
      if (messages.take()) on_msg(node, peer_id, *msg, acks);
    } else if (const auto* ack = std::get_if<Frame::Ack>(&frame)) {
      if (acknowledgements.take()) on_ack(node, peer_id, *ack);
    } else if (const auto* everyone = std::get_if<Frame::Everyone>(&frame)) {
      if (messages.take()) on_everyone(node, peer_id, *everyone);
    } else if (std::holds_alternative<Frame::Bye>(frame)) {
      // Offline at once; the connection stays until the peer closes it.
      end_session(node, peer_id, serial);
    }
    // Greeting and transfer frames have no meaning on a chat session and are ignored.
  }
}

}  // namespace

void start_session(Node& node, std::string peer_id, secure::SecureChannel channel, bool we_dialed) {
  // A greeting that ends after the shutdown's byes would leave a session nobody ends, and the
  // device would see this node online for as long as the connection lasts.
  if (node.shutdown_token.is_cancelled() || is_blocked(node, peer_id)) return;
  channel.reader.set_frame_limit(kMaxChatJson);
  std::string dialer_id = we_dialed ? node.identity.id : peer_id;
  std::uint64_t serial = node.sessions.next_serial.fetch_add(1);
  asio::ip::address address = channel.peer_addr.address();
  auto [outgoing, frames] = async::UnboundedChannel<Frame>::create();

  Session session{dialer_id, outgoing, serial, address, async::CancelToken()};
  std::optional<Session> replaced;
  bool registered = true;
  {
    auto sessions = node.sessions.table.lock();
    auto it = sessions->find(peer_id);
    if (it == sessions->end()) {
      sessions->emplace(peer_id, session);
    } else if (it->second.dialer_id >= dialer_id) {
      // Both devices apply this rule to the same two connections, so both keep the one
      // dialled by the device whose id sorts first; a reconnect by the same side replaces.
      replaced = std::exchange(it->second, session);
    } else {
      registered = false;
    }
  }
  if (!registered) give_up_session(session);
  // Before anything sent from now on, so that the device records them in their order.
  if (registered) resend_unacknowledged(node, peer_id, outgoing);
  // The replaced connection is told and closed: when both devices replace the same one, each
  // would otherwise wait for the other to close it.
  if (replaced) give_up_session(*replaced);
  replaced.reset();
  if (registered) bound_new_device_sessions(node, peer_id, address);

  node.dialling.reconnect_attempts.lock()->erase(peer_id);
  schedule_peers_event(node);
  spawn_task(node, "session writer",
             secure::connection_writer(std::move(channel.writer), std::move(frames),
                                       node.options.tuning.session_stall_limit));
  spawn_task(node, "session reader",
             session_reader(node.shared_from_this(), std::move(channel.reader), std::move(peer_id),
                            std::move(outgoing), serial, session.given_up));
}

void give_up_session(const Session& session) {
  session.outgoing.send(Frame{Frame::Bye{}});
  session.given_up.cancel();
}

void end_session(Node& node, const std::string& peer_id, std::uint64_t serial) {
  std::optional<Session> removed;
  {
    auto sessions = node.sessions.table.lock();
    auto it = sessions->find(peer_id);
    if (it != sessions->end() && it->second.serial == serial)
      removed = remove_session(*sessions, peer_id);
  }
  if (!removed) return;
  // Gone from there: another id at that address is no flood.
  node.new_devices.dials.lock()->release(ip_text(removed->address), peer_id,
                                         std::chrono::steady_clock::now());
  {
    // A device forgotten while its session ran stays forgotten.
    auto store = node.store.lock();
    auto it = store->state.peers_seen.find(peer_id);
    if (it != store->state.peers_seen.end()) it->second.last_seen = now_ms();
  }
  schedule_state_save(node);
  schedule_peers_event(node);
}

bool note_message_id(Node& node, const std::string& peer_id, const std::string& mid) {
  auto recent = node.delivery.recent_ids.lock();
  std::deque<std::string>& ids = (*recent)[peer_id];
  if (std::find(ids.begin(), ids.end(), mid) != ids.end()) return false;
  ids.push_back(mid);
  if (ids.size() > kRecentMessageIds) ids.pop_front();
  return true;
}

std::optional<Session> remove_session(SessionTable& table, const std::string& peer_id) {
  auto it = table.find(peer_id);
  if (it == table.end()) return std::nullopt;
  std::optional<Session> removed(std::move(it->second));
  table.erase(it);
  return removed;
}

asio::awaitable<void> session_reader(std::shared_ptr<Node> node, secure::SecureReader reader,
                                     std::string peer_id,
                                     async::UnboundedChannel<Frame>::Sender acks,
                                     std::uint64_t serial, async::CancelToken given_up) {
  const Tuning& tuning = node->options.tuning;
  co_await recall_message_ids(node, peer_id);
  bool vanished =
      !co_await async::until_done(secure::until_peer_vanished(reader, tuning.keep_alive),
                                  read_frames(*node, reader, peer_id, acks, serial, given_up));
  if (vanished) {
    // The device vanished without closing the connection: closed, the writer's sends fail too.
    reader.close_connection();
  } else if (given_up.is_cancelled()) {
    co_await let_go(reader, tuning.given_up_grace);
  }
  end_session(*node, peer_id, serial);
  if (!node->shutdown_token.is_cancelled()) schedule_reconnect(*node, peer_id);
}

}  // namespace vq::node
