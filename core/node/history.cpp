#include "core/node/history.h"

#include <optional>
#include <utility>

#include "core/async/spawn_blocking.h"
#include "core/node/admission.h"
#include "core/node/chat.h"
#include "core/node/ids.h"
#include "core/node/new_devices.h"
#include "core/node/peers.h"
#include "core/storage/chat_log.h"

namespace vq::node {

bool record_entry(Node& node, storage::ChatEntry entry) {
  std::string line = storage::entry_line(entry);
  // What the user sends makes the device one to keep; what a device sends does not, and is
  // held to the bounds of new devices while nobody acted towards it.
  if (entry.dir == storage::Direction::kOut) {
    save_device(node, entry.conv);
  } else if (!admit_entry(node, entry, line.size() + 1)) {
    return false;
  }
  Status appended = node.chat_log.append(entry.conv, line);
  if (!appended.ok()) log_notice(node, "Could not save chat history: " + appended.to_string());
  node.events.publish(api::Event{api::Event::Entry{std::move(entry)}});
  return true;
}

bool record_received_message(Node& node, const std::string& sender_id, const std::string& conv,
                             const std::string& mid, const std::string& text) {
  storage::ChatEntry entry;
  entry.kind = storage::EntryKind::kMsg;
  entry.dir = storage::Direction::kIn;
  entry.conv = conv;
  entry.sender_id = sender_id;
  entry.sender_name = peer_name(node, sender_id);
  entry.text = text;
  entry.ts = now_ms();
  entry.mid = mid;
  return record_entry(node, std::move(entry));
}

bool owns_history_file(const Node& node, const std::string& id) {
  return id != kEveryone && node.chat_log.path_of(id).filename() == id + ".jsonl";
}

// The blocking jobs reach the node's ChatLog by reference: the awaiting coroutine holds the
// node until they are done. Each job is a named local: the g++ 12 co_await workaround
// (CMakeLists.txt).

asio::awaitable<std::vector<storage::ChatEntry>> load_history_task(std::shared_ptr<Node> node,
                                                                   std::string conv,
                                                                   std::size_t limit) {
  auto load = [&log = node->chat_log, conv = std::move(conv), limit] {
    return log.load(conv, limit);
  };
  Result<std::vector<storage::ChatEntry>> entries =
      co_await async::spawn_blocking(node->blocking, std::move(load));
  if (!entries.ok()) co_return std::vector<storage::ChatEntry>{};
  co_return std::move(*entries);
}

asio::awaitable<std::map<std::string, std::uint32_t>> count_unread(std::shared_ptr<Node> node) {
  std::map<std::string, std::int64_t> last_read = node->store.lock()->state.last_read;
  auto count = [&log = node->chat_log, last_read] { return storage::count_unread(log, last_read); };
  Result<std::map<std::string, std::uint32_t>> counts =
      co_await async::spawn_blocking(node->blocking, std::move(count));
  if (!counts.ok()) co_return std::map<std::string, std::uint32_t>{};
  co_return std::move(*counts);
}

}  // namespace vq::node
