// ChatEntry: one conversation entry, as history files store it and clients receive it; and
// the lines of a history file.
//
// A history file holds one compact JSON value per line, each followed by "\n". A line is an
// entry or an acknowledgement:
//
//   {"kind":"msg","dir":"out","conv":"everyone","sender_id":"...","sender_name":"pc",
//    "text":"hi","ts":1709800000000,"mid":"4f1c...","delivered":true}
//   {"kind":"file","dir":"in","conv":"...","sender_id":"...","sender_name":"Ann",
//    "file":{"label":"2 files","bytes":2048,"count":2,"paths":["/home/..."]},
//    "ts":1709800000000,"mid":"..."}
//   {"ack":"4f1c..."}
//
// Keys stand in declared order. `text` and `file` are written only when present, `delivered`
// only when true, and a summary's `paths` only when not empty.
#ifndef VQ_CORE_STORAGE_CHAT_ENTRY_H_
#define VQ_CORE_STORAGE_CHAT_ENTRY_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace vq::storage {

// Both enumerations travel as their words (json/word_enum.h).
enum class EntryKind : std::uint8_t { kMsg, kFile };
inline constexpr std::array<std::string_view, 2> kEntryKindWords = {"msg", "file"};
constexpr std::span<const std::string_view> enum_words(EntryKind) { return kEntryKindWords; }

enum class Direction : std::uint8_t { kIn, kOut };
inline constexpr std::array<std::string_view, 2> kDirectionWords = {"in", "out"};
constexpr std::span<const std::string_view> enum_words(Direction) { return kDirectionWords; }

// The file part of a file entry.
struct FileSummary {
  std::string label;
  std::uint64_t bytes = 0;
  std::uint32_t count = 0;
  // The top-level items: the sources of a sent transfer, the saved items of a received one.
  std::vector<std::string> paths;

  bool operator==(const FileSummary&) const = default;
};

struct ChatEntry {
  EntryKind kind = EntryKind::kMsg;
  Direction dir = Direction::kIn;
  std::string conv;  // "everyone" or the other device's id; selects the history file
  std::string sender_id;
  std::string sender_name;          // the author's label when the entry was recorded
  std::optional<std::string> text;  // chat texts only
  std::optional<FileSummary> file;  // file entries only
  std::int64_t ts = 0;              // milliseconds since the Unix epoch
  std::string mid;
  bool delivered = false;

  bool operator==(const ChatEntry&) const = default;
};

// `label`, `bytes` and `count` are required, `paths` defaults to empty.
Status read(const json::Value& v, FileSummary& out);
void write(json::Writer& w, const FileSummary& f);
// `kind`, `dir`, `conv`, `sender_id`, `sender_name`, `ts` and `mid` are required; `text` and
// `file` may be absent or null; `delivered` defaults to false (null is refused).
Status read(const json::Value& v, ChatEntry& out);
void write(json::Writer& w, const ChatEntry& e);

// One line of a history file.
struct Line {
  enum class Kind : std::uint8_t { kAck, kEntry };
  Kind kind = Kind::kEntry;
  std::string ack;  // kAck: the acknowledged mid
  ChatEntry entry;  // kEntry
};

// Reads one line (without its "\n"). An object holding the key `ack` exactly once, with a
// string value, is an acknowledgement whatever else it holds; otherwise the value must be a
// ChatEntry. Fails with the parser's error for bad JSON and with "data did not match any
// variant of untagged enum Line" when the value is neither.
Result<Line> parse_history_line(std::string_view text);

// The compact line text (no "\n") of an entry and of an acknowledgement.
std::string entry_line(const ChatEntry& e);
std::string ack_line(std::string_view mid);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_CHAT_ENTRY_H_
