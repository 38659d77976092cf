/*
 * Drives a test engine's node through its own functions instead of over connections. greet and
 * said feed it a greeting and a received message, and the other helpers read its store under the
 * store's lock or the state file it saves.
 */
#include "core/node/test_devices.h"

#include <asio/ip/address.hpp>
#include <filesystem>

#include "core/node/history.h"
#include "core/node/node.h"
#include "core/node/peer_updates.h"
#include "core/node/state_save.h"
#include "core/platform/files.h"

namespace vq::node::testing {

bool greet(TestEngine& e, const std::string& id, const std::string& address) {
  wire::Hello hello = make_hello(*e.node, wire::ConnectionKind::kChat);
  return remember_peer(*e.node, id, hello, asio::ip::make_address(address));
}

bool said(TestEngine& e, const std::string& id, const std::string& mid, const std::string& text) {
  // `id` is passed as both the conversation and the sender, so the message lands in the device's
  // own conversation.
  return record_received_message(*e.node, id, id, mid, text);
}

bool remembered(TestEngine& e, const std::string& id) {
  // The lock is held only for this expression, so the answer can be stale as soon as it returns.
  return e.node->store.lock()->state.peers_seen.contains(id);
}

std::size_t count_standing(TestEngine& e, Standing standing) {
  std::size_t n = 0;
  auto store = e.node->store.lock();
  for (const auto& [id, peer] : store->state.peers_seen) n += peer.standing == standing ? 1 : 0;
  return n;
}

bool has_history_file(const TestEngine& e, const std::string& conv) {
  return std::filesystem::exists(e.node->chat_log.path_of(conv));
}

std::optional<storage::SeenPeer> saved_record(const TestEngine& e, const std::string& id) {
  // The state is saved first, so the file read back reflects the store as it is now; a failed
  // read, like a missing record, gives nothing.
  save_state_now(*e.node);
  Result<std::string> text = platform::read_file(e.dir.path() / "state.json", 1 << 24);
  if (!text.ok()) return std::nullopt;
  storage::State state = storage::read_state_text(*text);
  auto it = state.peers_seen.find(id);
  if (it == state.peers_seen.end()) return std::nullopt;
  return it->second;
}

void set_last_seen(TestEngine& e, const std::string& id, std::int64_t at) {
  // `at` throws std::out_of_range when no record of `id` exists.
  e.node->store.lock()->state.peers_seen.at(id).last_seen = at;
}

}  // namespace vq::node::testing
