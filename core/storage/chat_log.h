// ChatLog: the conversation history files in the "chats" folder of the data directory.
//
// One file per conversation, named by the conversation id with every character but ASCII
// letters, digits and "-" removed, followed by ".jsonl" ("everyone.jsonl", "<device id>.jsonl").
// Files are only appended to, one line at a time (chat_entry.h has the line format), and only
// their last kHistoryTailBytes are ever read.
#ifndef VQ_CORE_STORAGE_CHAT_LOG_H_
#define VQ_CORE_STORAGE_CHAT_LOG_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/status.h"
#include "core/storage/chat_entry.h"

namespace vq::storage {

// Loads read at most this much of the end of a history file, however long it grows.
inline constexpr std::uint64_t kHistoryTailBytes = 1024 * 1024;
// Unread counts look at no more than this many of a conversation's latest entries.
inline constexpr std::size_t kUnreadScanEntries = 200;

// Thread safety: every member may be called from any thread. Appends are serialised by one
// mutex for all files, the innermost lock of the engine: nothing else is taken while it is
// held. Loads take no lock; one that overlaps an append may miss the line being written.
class ChatLog {
 public:
  // Touches no file. The engine creates the folder before it makes the ChatLog.
  explicit ChatLog(std::filesystem::path chats_dir) : dir_(std::move(chats_dir)) {}
  ChatLog(const ChatLog&) = delete;
  ChatLog& operator=(const ChatLog&) = delete;

  // The history file of `conv`; touches no file. Ids that differ only in removed characters
  // share a file; an id with no kept character gives ".jsonl".
  std::filesystem::path path_of(std::string_view conv) const;

  // The ids of the conversations that have a history file: every entry of the folder whose
  // name is UTF-8 and ends in ".jsonl" (case-sensitive), without that ending, in listing
  // order. A folder that cannot be listed has none.
  std::vector<std::string> conversations() const;

  // Appends `line` and "\n" to the file of `conv`, created (mode 0600) when missing. When the
  // file ends in a torn line (a write cut short), a "\n" goes first so that the new line
  // stands on its own. Fails with the open or write error; the chats folder is not created.
  Status append(std::string_view conv, std::string_view line);

  // Deletes the history file of `conv`, serialised with appends so that no line is being
  // written into it meanwhile. A missing file is no error; fails with the unlink error.
  Status remove(std::string_view conv);

  // The last `limit` entries of `conv`, oldest first, read from the last kHistoryTailBytes
  // of its file (whose first, partial line is dropped when the file is longer). Unreadable
  // lines are skipped; an entry whose mid has an acknowledgement line in that window is
  // delivered. Never fails: a missing or unreadable file gives no entries.
  std::vector<ChatEntry> load(std::string_view conv, std::size_t limit) const;

 private:
  std::filesystem::path dir_;
  std::mutex append_mutex_;
};

// The unread counts of every conversation that has any: the incoming entries among its last
// kUnreadScanEntries whose ts is later than its read mark in `last_read` (0 when it has none).
// Keys are the conversation ids as conversations() gives them. Reads files: run it on the
// blocking pool, with a copy of the read marks taken under the Store lock.
std::map<std::string, std::uint32_t> count_unread(
    const ChatLog& log, const std::map<std::string, std::int64_t>& last_read);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_CHAT_LOG_H_
