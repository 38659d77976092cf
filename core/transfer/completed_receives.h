// Transfers received whole, remembered for as long as their sender may offer them again.
//
// A sender whose last ok was lost keeps the job in its outbox and offers the same transfer
// again, for up to job_max_age after the job was made. The receiver answers such an offer
// by skipping every file, so the sender ends done and nothing is saved twice. The pairs
// (sender's device id, transfer id) live in "received.json" in the data directory, oldest
// first, each with the time it completed:
//
//   [["{device id}", "{tid}", {milliseconds since the Unix epoch}], ...]
//
// A pair is forgotten once it is job_max_age old; at most kMaxCompletedPerDevice pairs of one
// device and kMaxCompleted in all are kept, the oldest going first.
//
// Threads: CompletedReceives may be used from any thread; its saving blocks on the file
// system and runs on the blocking pool.
#ifndef VQ_CORE_TRANSFER_COMPLETED_RECEIVES_H_
#define VQ_CORE_TRANSFER_COMPLETED_RECEIVES_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/status.h"
#include "core/node/guarded.h"

namespace vq::transfer {

inline constexpr std::string_view kCompletedFileName = "received.json";
inline constexpr std::size_t kMaxCompletedPerDevice = 1'000;
inline constexpr std::size_t kMaxCompleted = 10'000;
// A larger file is not ours: the caps keep the record far smaller.
inline constexpr std::size_t kMaxCompletedFileBytes = 4 * 1024 * 1024;

struct CompletedReceive {
  std::string peer_id;
  std::string tid;
  std::int64_t at_ms = 0;  // when it completed, milliseconds since the Unix epoch
  bool operator==(const CompletedReceive&) const = default;
};

// The record's text, in the form above. Pure.
std::string completed_receives_text(const std::vector<CompletedReceive>& list);

// The pairs of a record's text, in order; empty when the text is not such a record. Pure.
std::vector<CompletedReceive> parse_completed_receives(std::string_view text);

// Drops from `list` the pairs older than `keep_ms` at `now_ms`, appends `entry`, then drops
// the oldest pairs of its device beyond kMaxCompletedPerDevice and the oldest of all beyond
// kMaxCompleted. REQUIRES: `list` is oldest first. Pure.
void remember_completed(std::vector<CompletedReceive>& list, CompletedReceive entry,
                        std::int64_t now_ms, std::int64_t keep_ms);

// Whether `list` holds the pair (`peer_id`, `tid`) less than `keep_ms` old at `now_ms`. Pure.
bool was_completed(const std::vector<CompletedReceive>& list, std::string_view peer_id,
                   std::string_view tid, std::int64_t now_ms, std::int64_t keep_ms);

// One engine's record, in memory and, when it persists, in its data directory. Empty and
// kept in memory only until opened.
class CompletedReceives {
 public:
  // Takes the record of `data_dir` (read when `persist`; a missing or unreadable one gives
  // none), whose pairs count for `keep_ms`. Blocks on the file system. REQUIRES: called
  // once, before the other calls.
  void open(std::filesystem::path data_dir, std::int64_t keep_ms, bool persist);
  // Whether the pair completed less than keep_ms ago.
  bool contains(std::string_view peer_id, std::string_view tid, std::int64_t now_ms);
  // Remembers the pair as completed at `now_ms` and writes the record whole (when
  // persisting); fails with the file system's error, the pair then remembered in memory only.
  // Blocks on the file system.
  Status add(std::string peer_id, std::string tid, std::int64_t now_ms);

 private:
  std::filesystem::path data_dir_;
  std::int64_t keep_ms_ = 0;
  bool persist_ = false;
  node::Guarded<std::vector<CompletedReceive>> list_;
  // Held around each write, the list copied under it: the last write has the newest list.
  std::mutex writing_;
};

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_COMPLETED_RECEIVES_H_
