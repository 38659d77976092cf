/*
 * Keeps one append-only history file per conversation in a folder. File names are filtered from
 * the ids, and ids are listed back from the file names. Appends and deletes run under one mutex,
 * and entries are loaded from a bounded tail of a file. Loading collects acknowledgement mids,
 * marks entries with those mids delivered and keeps the newest few. count_unread combines
 * conversations and load to count recent incoming entries past a read mark.
 */
#include "core/storage/chat_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/platform/files.h"
#include "core/platform/utf8.h"

namespace vq::storage {
namespace {

constexpr std::string_view kSuffix = ".jsonl";

bool kept_in_file_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether the file behind `fd` is not empty and does not end in "\n".
bool ends_in_torn_line(int fd) {
  // A failed fstat or an empty file counts as not torn, so no separating newline is added.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
  char last = '\n';
  // Only the last byte is read; a failed read also counts as not torn.
  return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

}  // namespace

std::filesystem::path ChatLog::path_of(std::string_view conv) const {
  std::string name;
  for (char c : conv) {
    // Dropping every other character keeps the name inside dir_: "../a b" becomes "ab.jsonl".
    if (kept_in_file_name(c)) name += c;
  }
  name += kSuffix;
  return dir_ / name;
}

std::vector<std::string> ChatLog::conversations() const {
  Result<std::vector<std::string>> names = platform::list_directory(dir_);
  std::vector<std::string> ids;
  if (!names.ok()) return ids;
  for (std::string& name : *names) {
    // Names that are not valid UTF-8 are skipped, so each returned id is a UTF-8 string.
    if (!name.ends_with(kSuffix) || !platform::is_valid_utf8(name)) continue;
    name.resize(name.size() - kSuffix.size());
    ids.push_back(std::move(name));
  }
  return ids;
}

Status ChatLog::append(std::string_view conv, std::string_view line) {
  // Holding the mutex across the torn-line check and the write stops two appends from both judging
  // the same tail and interleaving their lines.
  std::lock_guard lock(append_mutex_);
  std::filesystem::path path = path_of(conv);
  VQ_ASSIGN_OR_RETURN(platform::Fd fd,
                      platform::open_file(path, O_RDWR | O_APPEND | O_CREAT, 0600));
  std::string text;
  // Room for the possible leading newline and the trailing one.
  text.reserve(line.size() + 2);
  if (ends_in_torn_line(fd.get())) text += '\n';
  text += line;
  text += '\n';
  Status written = platform::write_all(fd.get(), text);
  if (!written.ok()) return written.wrap("could not write " + platform::path_text(path));
  return Status();
}

Status ChatLog::remove(std::string_view conv) {
  std::lock_guard lock(append_mutex_);
  std::filesystem::path path = path_of(conv);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return platform::os_error(errno, "delete", path);
  }
  return Status();
}

std::vector<ChatEntry> ChatLog::load(std::string_view conv, std::size_t limit) const {
  std::vector<ChatEntry> entries;
  Result<platform::FileTail> tail = platform::read_file_tail(path_of(conv), kHistoryTailBytes);
  if (!tail.ok()) return entries;
  std::string text = platform::utf8_lossy(tail->bytes);
  std::string_view rest = text;
  if (tail->start != 0) {
    // The window may begin inside a line, so its first line is never trusted.
    std::size_t newline = rest.find('\n');
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
  }
  std::set<std::string, std::less<>> acked;
  while (!rest.empty()) {
    std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    // A "\r" before "\n" is dropped so CRLF lines parse; an unterminated last line is kept whole.
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    Result<Line> parsed = parse_history_line(line);
    if (!parsed.ok()) continue;
    if (parsed->kind == Line::Kind::kAck) {
      acked.insert(std::move(parsed->ack));
    } else {
      entries.push_back(std::move(parsed->entry));
    }
  }
  // Acks are gathered before marking, so an ack anywhere in the window counts, even one written
  // before its entry.
  for (ChatEntry& e : entries) {
    if (acked.contains(e.mid)) e.delivered = true;
  }
  if (entries.size() > limit) {
    // Keeps the newest: with 5 entries and limit 2, the first 3 are erased.
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit));
  }
  return entries;
}

std::map<std::string, std::uint32_t> count_unread(
    const ChatLog& log, const std::map<std::string, std::int64_t>& last_read) {
  std::map<std::string, std::uint32_t> counts;
  for (const std::string& conv : log.conversations()) {
    auto mark = last_read.find(conv);
    // A conversation without a mark counts every incoming entry whose ts is above 0.
    std::int64_t read_until = mark == last_read.end() ? 0 : mark->second;
    std::uint32_t unread = 0;
    for (const ChatEntry& e : log.load(conv, kUnreadScanEntries)) {
      if (e.dir == Direction::kIn && e.ts > read_until) ++unread;
    }
    if (unread != 0) counts[conv] = unread;
  }
  return counts;
}

}  // namespace vq::storage
