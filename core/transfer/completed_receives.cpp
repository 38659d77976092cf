/*
 * Keeps the record of completed receives as a vector ordered oldest first, with pure helpers that
 * write it as JSON, read it back, add a pair under the age and count caps, and look a pair up.
 * CompletedReceives holds one such vector behind a Guarded lock. Its open loads the vector once
 * from the data directory and its contains scans it. Its add updates the vector, then rewrites the
 * whole file from text made under the lock.
 */
#include "core/transfer/completed_receives.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/json/parse.h"
#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/platform/files.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// An entry is old only past keep_ms: at_ms 100 with keep_ms 1,000 still counts at now_ms 1,100 and
// is old at 1,101.
bool is_old(const CompletedReceive& entry, std::int64_t now_ms, std::int64_t keep_ms) {
  return now_ms - entry.at_ms > keep_ms;
}

}  // namespace

std::string completed_receives_text(const std::vector<CompletedReceive>& list) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const CompletedReceive& entry : list) {
    w.begin_array();
    w.string(entry.peer_id);
    w.string(entry.tid);
    w.i64(entry.at_ms);
    w.end_array();
  }
  w.end_array();
  return out;
}

std::vector<CompletedReceive> parse_completed_receives(std::string_view text) {
  Result<json::Value> parsed = json::parse(text);
  // Text that fails to parse or is not an array yields an empty list, so a damaged record is
  // dropped whole rather than read in part.
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<CompletedReceive> list;
  for (const json::Value& item : parsed->as_array()) {
    // One bad item, such as one with two fields or a fractional time, discards every item, not
    // just itself.
    if (!item.is_array() || item.as_array().size() != 3) return {};
    const json::Value::Array& fields = item.as_array();
    CompletedReceive entry;
    if (!json::read(fields[0], entry.peer_id).ok() || !json::read(fields[1], entry.tid).ok() ||
        !json::read(fields[2], entry.at_ms).ok()) {
      return {};
    }
    list.push_back(std::move(entry));
  }
  return list;
}

void remember_completed(std::vector<CompletedReceive>& list, CompletedReceive entry,
                        std::int64_t now_ms, std::int64_t keep_ms) {
  // Expired pairs go first so they take no room from the caps below. A pair already in the list is
  // appended again, not merged.
  std::erase_if(list, [&](const CompletedReceive& e) { return is_old(e, now_ms, keep_ms); });
  // Copied because entry is moved into the list on the next line.
  std::string peer_id = entry.peer_id;
  list.push_back(std::move(entry));
  std::size_t of_device = static_cast<std::size_t>(std::count_if(
      list.begin(), list.end(), [&](const CompletedReceive& e) { return e.peer_id == peer_id; }));
  // The list is oldest first, so erasing this device's pairs from the front drops its oldest, and
  // the new entry, last of them, stays. With 1,000 pairs of the device, the new one makes 1,001
  // and the first of them goes.
  for (auto it = list.begin(); of_device > kMaxCompletedPerDevice;) {
    if (it->peer_id == peer_id) {
      it = list.erase(it);
      --of_device;
    } else {
      ++it;
    }
  }
  // Trims from the front for the same reason; the new entry is at the back and survives.
  if (list.size() > kMaxCompleted) {
    list.erase(list.begin(),
               list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxCompleted));
  }
}

bool was_completed(const std::vector<CompletedReceive>& list, std::string_view peer_id,
                   std::string_view tid, std::int64_t now_ms, std::int64_t keep_ms) {
  return std::any_of(list.begin(), list.end(), [&](const CompletedReceive& e) {
    return e.peer_id == peer_id && e.tid == tid && !is_old(e, now_ms, keep_ms);
  });
}

void CompletedReceives::open(fs::path data_dir, std::int64_t keep_ms, bool persist) {
  data_dir_ = std::move(data_dir);
  keep_ms_ = keep_ms;
  persist_ = persist;
  // A memory-only record never reads the file, so it starts empty.
  if (!persist_) return;
  Result<std::string> text =
      platform::read_file(data_dir_ / kCompletedFileName, kMaxCompletedFileBytes);
  // A missing or unreadable file leaves the list empty. A file that does not parse also gives an
  // empty list, which the next add then writes over.
  if (!text.ok()) return;
  *list_.lock() = parse_completed_receives(*text);
}

bool CompletedReceives::contains(std::string_view peer_id, std::string_view tid,
                                 std::int64_t now_ms) {
  return was_completed(*list_.lock(), peer_id, tid, now_ms, keep_ms_);
}

Status CompletedReceives::add(std::string peer_id, std::string tid, std::int64_t now_ms) {
  // Serialises whole adds, so the file is written in the same order as the lists were turned into
  // text.
  std::lock_guard<std::mutex> writing(writing_);
  std::string text;
  {
    // The list lock is released before the file is written, so contains does not wait on the file
    // system.
    auto list = list_.lock();
    remember_completed(*list, CompletedReceive{std::move(peer_id), std::move(tid), now_ms}, now_ms,
                       keep_ms_);
    if (!persist_) return Status();
    text = completed_receives_text(*list);
  }
  // The process id keeps apart the temp names of processes sharing a data directory.
  fs::path temp = data_dir_ / ("received.tmp-" + std::to_string(::getpid()));
  return platform::replace_file(data_dir_ / kCompletedFileName, temp, text);
}

}  // namespace vq::transfer
