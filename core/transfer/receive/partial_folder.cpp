/*
 * Implements the partial-folder layout: it builds folder and file names, reads and replaces
 * meta.json through a temporary file, parses and appends done.log, and inspects and removes
 * folders. Reads are bounded by size caps and turn any failure into "nothing there". Cleanup
 * helpers ignore errors.
 */
#include "core/transfer/receive/partial_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

#include "core/platform/files.h"
#include "core/platform/utf8.h"
#include "core/storage/unicode.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// A done.log line: decimal digits, optionally after "+", within u32.
std::optional<std::uint32_t> parse_index(std::string_view line) {
  // std::from_chars does not accept a leading '+' for integers, so it is removed first; a '-' is
  // still refused by the parser, so "-1" is skipped.
  if (line.starts_with('+')) line.remove_prefix(1);
  // A line of just "+" is empty here and gives nothing.
  if (line.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  // The end check refuses trailing text: "0x1" and "1.0" stop after the first digit, and "1 2"
  // stops at the blank. A value past u32, such as 4294967296, fails with ec.
  if (ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return value;
}

}  // namespace

fs::path partial_root(const fs::path& download_dir) { return download_dir / kPartialDirName; }

fs::path partial_folder_path(const fs::path& download_dir, std::string_view peer_id,
                             std::string_view tid) {
  // substr clamps, so a peer id shorter than 16 bytes is used whole.
  std::string name(sender_prefix(peer_id));
  name += '-';
  name += tid;
  return partial_root(download_dir) / name;
}

std::string_view sender_prefix(std::string_view peer_id) {
  return peer_id.substr(0, kSenderPrefixBytes);
}

std::optional<std::string_view> folder_sender_prefix(std::string_view name) {
  // A device id is made of letters and digits; a tid holds at least one character.
  if (name.size() <= kSenderPrefixBytes + 1 || name[kSenderPrefixBytes] != '-') return std::nullopt;
  std::string_view prefix = name.substr(0, kSenderPrefixBytes);
  // A name whose '-' also comes earlier, such as one starting "web-", is not a transfer's folder.
  if (prefix.find('-') != std::string_view::npos) return std::nullopt;
  return prefix;
}

std::string part_file_name(std::uint32_t idx) { return std::to_string(idx) + ".part"; }

std::optional<PartialMeta> read_partial_meta(const fs::path& folder) {
  Result<std::string> text = platform::read_file(folder / kMetaFileName, kMaxMetaBytes);
  if (!text.ok()) return std::nullopt;
  Result<PartialMeta> meta = parse_partial_meta(*text);
  // A file that is there but fails to parse counts the same as a missing one.
  if (!meta.ok()) return std::nullopt;
  return std::move(meta).value();
}

Status write_partial_meta(const fs::path& folder, const PartialMeta& meta) {
  // The pid in the temporary name keeps two processes writing the same folder from using one
  // temporary file.
  fs::path temp = folder / ("meta.tmp-" + std::to_string(::getpid()));
  return platform::replace_file(folder / kMetaFileName, temp, partial_meta_text(meta));
}

Status rename_in_partial_meta(const fs::path& folder, std::string_view from, std::string_view to) {
  std::optional<PartialMeta> meta = read_partial_meta(folder);
  if (!meta) return Status::error("no resume record");
  for (PartialTop& top : meta->tops) {
    // Every top whose local name matches is renamed, not only the first.
    if (top.local == from) top.local = to;
  }
  return write_partial_meta(folder, *meta);
}

DoneSet parse_done_log(std::string_view text) {
  DoneSet done;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without '\n' is still parsed. A trailing '\r' is removed by the trim below.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (std::optional<std::uint32_t> idx = parse_index(storage::trim_white_space(line))) {
      done.insert(*idx);
    }
  }
  return done;
}

DoneSet read_done_log(const fs::path& folder) {
  Result<std::string> text = platform::read_file(folder / kDoneLogName, kMaxDoneLogBytes);
  // One invalid byte discards the whole log, valid lines included.
  if (!text.ok() || !platform::is_valid_utf8(*text)) return {};
  return parse_done_log(*text);
}

Status append_done_log(const fs::path& folder, std::span<const std::uint32_t> indices) {
  std::string lines;
  // All lines are built first so they go to the file in a single write.
  for (std::uint32_t idx : indices) {
    lines += std::to_string(idx);
    lines += '\n';
  }
  fs::path path = folder / kDoneLogName;
  VQ_ASSIGN_OR_RETURN(platform::Fd fd,
                      platform::open_file(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW));
  return platform::write_all(fd.get(), lines);
}

void remove_partial_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

bool holds_received_data(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
    // An entry that cannot be read counts as data, so the folder is kept as holding something.
    if (ec) return true;
    std::string name = it->path().filename().native();
    // meta.json and the temporary file do not count; only done.log and part files do.
    if (name != kDoneLogName && !name.ends_with(".part")) continue;
    std::error_code no_size;
    std::uintmax_t size = fs::file_size(it->path(), no_size);
    // An empty done.log or part file counts as nothing, but one whose size cannot be read counts
    // as data.
    if (no_size || size > 0) return true;
  }
  // ec is also set when the folder itself cannot be opened, a missing folder included, which then
  // counts as holding data.
  return static_cast<bool>(ec);
}

void remove_partial_root_if_empty(const fs::path& download_dir) {
  // rmdir only removes an empty folder; its result is discarded on purpose, per the header.
  static_cast<void>(::rmdir(partial_root(download_dir).c_str()));
}

}  // namespace vq::transfer
