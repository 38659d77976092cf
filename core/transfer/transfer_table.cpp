#include "core/transfer/transfer_table.h"

#include <asio/post.hpp>
#include <cmath>
#include <limits>
#include <variant>

#include "core/async/race.h"
#include "core/platform/memory.h"

namespace vq::transfer {

namespace {

using State = api::TransferState;

// Rows that leave the table a while after they got where they are: the final ones, and the
// receives that were interrupted. A receive's sender may never come back (or was never
// meant to), and each of its rows would stay for the whole run; one that does come back
// gets a fresh row. A send's interrupted row stays while its job waits for the next attempt.
bool expires(const api::TransferSnapshot& row) {
  return api::is_final(row.state) ||
         (row.state == State::kInterrupted && row.dir == storage::Direction::kIn);
}

// From kInterrupted on the rate stays 0 until a Start begins a new run: the samples of a fast
// run (thousands) go now rather than stay with the row until it expires.
void end_rate_run(node::TransferEntry& entry) {
  if (entry.row.state >= State::kInterrupted) entry.rate_window = node::RateWindow{};
}

// Returns the heap's free memory to the system once no transfer of `table` moves bytes: the
// buffers of one that still moves are in use, and the trim would hold the heap's lock
// against its threads.
void return_memory_when_still(const std::unordered_map<std::string, node::TransferEntry>& table,
                              node::Node& node) {
  for (const auto& [id, entry] : table) {
    if (entry.row.state == State::kActive) return;
  }
  asio::post(node.blocking, platform::return_free_memory);
}

// Applies a report other than Bytes to `entry`; returns whether it publishes.
bool apply(node::TransferEntry& entry, TransferProgress::Variant& value, Clock::time_point now) {
  api::TransferSnapshot& row = entry.row;
  bool publishes = true;
  if (auto* state = std::get_if<TransferProgress::State>(&value)) {
    row.state = state->state;
    row.error.reset();
    end_rate_run(entry);
  } else if (auto* start = std::get_if<TransferProgress::Start>(&value)) {
    row.files_done = start->files_done;
    row.done_bytes = start->done_bytes;
    // Samples of an earlier run would count the pause between the two as moving time.
    entry.rate_window = node::RateWindow{};
    entry.rate_window.run_start = now;
  } else if (std::holds_alternative<TransferProgress::FileDone>(value)) {
    ++row.files_done;
    // Files of a folder are acknowledged by the hundred at once: an event each would flood
    // every client, and one that falls behind is dropped.
    publishes = may_publish(entry.last_event, now);
  } else if (auto* current = std::get_if<TransferProgress::CurrentFile>(&value)) {
    row.current_file = std::move(current->path);
    publishes = may_publish(entry.last_event, now);
  } else if (auto* paths = std::get_if<TransferProgress::Paths>(&value)) {
    row.paths = std::move(paths->paths);
  }
  if (row.state >= State::kInterrupted) row.bps = 0;
  return publishes;
}

}  // namespace

bool may_publish(Clock::time_point last, Clock::time_point now) {
  return now >= last && now - last >= kPublishInterval;
}

std::uint64_t record_rate_sample(node::RateWindow& window, Clock::time_point now, std::uint64_t n) {
  window.samples.emplace_back(now, n);
  window.sum_low += n;
  if (window.sum_low < n) ++window.sum_high;
  while (window.samples.size() > 1 && now - window.samples.front().first > kRateWindow) {
    std::uint64_t gone = window.samples.front().second;
    if (window.sum_low < gone) --window.sum_high;
    window.sum_low -= gone;
    window.samples.pop_front();
  }
  if (!window.run_start) window.run_start = now;
  Clock::duration span = now - window.samples.front().first;
  if (now - *window.run_start < kRateWindow) {
    // The window has not filled yet and holds the whole run: its bytes over its time, so a
    // rate shows from the first report on.
    span = now - *window.run_start;
    if (span <= Clock::duration::zero()) return 0;
  } else if (span < kMinRateSpan) {
    return 0;
  }
  double bytes =
      std::ldexp(static_cast<double>(window.sum_high), 64) + static_cast<double>(window.sum_low);
  double rate = bytes / std::chrono::duration<double>(span).count();
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  return rate >= kMax ? std::numeric_limits<std::uint64_t>::max()
                      : static_cast<std::uint64_t>(rate);
}

ProgressFn progress_reporter_new(std::shared_ptr<node::Node> node, std::string tid) {
  return [node = std::move(node), tid = std::move(tid)](TransferProgress progress) {
    apply_transfer_progress(*node, tid, std::move(progress));
  };
}

void apply_transfer_progress(node::Node& node, const std::string& tid, TransferProgress progress) {
  if (auto* bytes = std::get_if<TransferProgress::Bytes>(&progress.value)) {
    add_transfer_bytes(node, tid, bytes->count);
    return;
  }
  update_transfer(node, tid, [&](node::TransferEntry& entry, Clock::time_point now) {
    return apply(entry, progress.value, now);
  });
}

void add_transfer_bytes(node::Node& node, const std::string& tid, std::uint64_t n) {
  update_transfer(node, tid, [n](node::TransferEntry& entry, Clock::time_point now) {
    entry.row.done_bytes += n;
    entry.row.bps = record_rate_sample(entry.rate_window, now, n);
    return may_publish(entry.last_event, now);
  });
}

void set_transfer_state(node::Node& node, const std::string& tid, api::TransferState state,
                        std::optional<std::string> error) {
  update_transfer(node, tid, [&](node::TransferEntry& entry, Clock::time_point) {
    entry.row.state = state;
    entry.row.error = std::move(error);
    entry.row.current_file.clear();
    entry.row.bps = 0;
    end_rate_run(entry);
    return true;
  });
  bool expiring = api::is_final(state);
  if (state == State::kInterrupted) {
    auto table = node.transfers.lock();
    auto found = table->find(tid);
    expiring = found != table->end() && expires(found->second.row);
  }
  if (expiring) {
    node::spawn_task(node, "transfer expiry", transfer_expiry_task(node.shared_from_this(), tid));
    // The transfer's buffers, a few MiB on several threads, go back to the system rather than
    // stay with the heap.
    return_memory_when_still(*node.transfers.lock(), node);
  }
}

std::uint64_t bytes_owed_to_receives(node::Node& node, const std::string& tid) {
  std::uint64_t owed = 0;
  auto table = node.transfers.lock();
  for (const auto& [id, entry] : *table) {
    const api::TransferSnapshot& row = entry.row;
    if (id == tid || row.dir != storage::Direction::kIn ||
        row.state != api::TransferState::kActive) {
      continue;
    }
    std::uint64_t left = row.total_bytes > row.done_bytes ? row.total_bytes - row.done_bytes : 0;
    owed = left > UINT64_MAX - owed ? UINT64_MAX : owed + left;
  }
  return owed;
}

asio::awaitable<void> transfer_expiry_task(std::shared_ptr<node::Node> node, std::string tid) {
  bool slept = co_await async::until_cancelled(
      node->shutdown_token, async::sleep_for(node->options.tuning.final_state_retention));
  if (!slept) co_return;
  auto table = node->transfers.lock();
  // A row that moved on and came back meanwhile waits for the task its return started.
  if (auto found = table->find(tid);
      found != table->end() && expires(found->second.row) &&
      Clock::now() - found->second.last_event >= node->options.tuning.final_state_retention) {
    table->erase(found);
    return_memory_when_still(*table, *node);  // the row's strings, say
  }
}

}  // namespace vq::transfer
