/*
 * Finds remembered devices that were never used. It copies the online ids out of the sessions
 * table, then filters peers_seen by the user's settings under the store lock; the two locks are
 * taken one after the other. It then removes the ids the caller reports as in a transfer and
 * checks the history files on the blocking pool. history_senders reads the everyone file in fixed
 * chunks, so a line of any length is pieced together across reads.
 */
#include "core/node/unused_peers.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/async/spawn_blocking.h"
#include "core/node/chat.h"
#include "core/platform/files.h"
#include "core/platform/utf8.h"
#include "core/storage/chat_entry.h"

namespace vq::node {
namespace {

// Reads one history line (without "\n"); false when the reading must stop.
bool note_sender(std::string_view line, std::set<std::string>& senders) {
  // A line written with CRLF loses its carriage return before parsing.
  if (line.ends_with('\r')) line.remove_suffix(1);
  // A line that is not UTF-8 ends the whole read, while a line that merely fails to parse is
  // skipped.
  if (!platform::is_valid_utf8(line)) return false;
  Result<storage::Line> parsed = storage::parse_history_line(line);
  if (parsed.ok() && parsed->kind == storage::Line::Kind::kEntry) {
    senders.insert(std::move(parsed->entry.sender_id));
  }
  return true;
}

}  // namespace

std::set<std::string> history_senders(const std::filesystem::path& path) {
  std::set<std::string> senders;
  Result<platform::Fd> fd = platform::open_file(path, O_RDONLY);
  if (!fd.ok()) return senders;
  std::array<char, 8192> buffer;
  std::string line;
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return senders;
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    // Each newline finishes the line carried over from earlier reads, and whatever follows the
    // last newline is carried to the next read.
    for (std::size_t newline; (newline = chunk.find('\n')) != std::string_view::npos;) {
      line.append(chunk.substr(0, newline));
      if (!note_sender(line, senders)) return senders;
      line.clear();
      chunk.remove_prefix(newline + 1);
    }
    line.append(chunk);
  }
  // A final line without a newline is still read.
  if (!line.empty()) note_sender(line, senders);
  return senders;
}

asio::awaitable<std::vector<std::string>> unused_peer_ids(
    std::shared_ptr<Node> node, std::function<bool(const std::string&)> in_transfer) {
  std::unordered_set<std::string> online;
  {
    auto sessions = node->sessions.table.lock();
    for (const auto& [id, session] : *sessions) online.insert(id);
  }
  std::vector<std::string> candidates;
  {
    auto store = node->store.lock();
    for (const auto& [id, peer] : store->state.peers_seen) {
      if (online.contains(id)) continue;
      if (peer.pinned || peer.blocked || !peer.alias.empty() ||
          peer.files != storage::FilesPolicy::kFollowSettings) {
        continue;
      }
      candidates.push_back(id);
    }
  }
  std::erase_if(candidates, in_transfer);
  // The blocking pool is skipped when there is nothing left to check.
  if (candidates.empty()) co_return candidates;

  // The job reaches the node's ChatLog by reference: this coroutine holds the node until the
  // job is done. It is named before the call: the g++ 12 co_await workaround (CMakeLists.txt).
  auto job = [&log = node->chat_log, candidates = std::move(candidates)] {
    std::set<std::string> senders = history_senders(log.path_of(kEveryone));
    std::vector<std::string> kept;
    for (const std::string& id : candidates) {
      // An id stays a candidate only when it never wrote in everyone and loading its own
      // conversation gives nothing.
      if (!senders.contains(id) && log.load(id, 1).empty()) kept.push_back(id);
    }
    return kept;
  };
  Result<std::vector<std::string>> unused =
      co_await async::spawn_blocking(node->blocking, std::move(job));
  // A failed job yields no devices, so no device is wrongly reported unused.
  if (!unused.ok()) co_return std::vector<std::string>{};
  co_return std::move(*unused);
}

}  // namespace vq::node
