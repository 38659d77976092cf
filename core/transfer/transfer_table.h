// The transfer rows of the node's `transfers` table: progress reports applied to them, the
// rate estimate, state changes, the throttled `transfer` events, and the removal of rows a
// while after they reached a final state.
//
// Every change is published as a transfer event carrying a copy of the whole row, taken
// under the table's lock and sent after it is released. Byte counts, current-file changes and
// finished files publish at most once per kPublishInterval per row; everything else publishes
// at once. A
// report for a transfer id that has no row changes nothing and publishes nothing.
//
// Threads: the node's; each operation takes the `transfers` lock alone, briefly.
#ifndef VQ_CORE_TRANSFER_TRANSFER_TABLE_H_
#define VQ_CORE_TRANSFER_TRANSFER_TABLE_H_

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/api/transfer.h"
#include "core/node/node.h"
#include "core/transfer/transfer_progress.h"

namespace vq::transfer {

using Clock = std::chrono::steady_clock;

// Byte, current-file and finished-file reports of one row publish at most this often.
inline constexpr std::chrono::milliseconds kPublishInterval{100};
// The rate is taken over the byte reports of this last stretch of time.
inline constexpr std::chrono::seconds kRateWindow{3};
// Once a run has lasted the window, samples spanning less than this give no rate: what is
// left after a stall is too little to say anything.
inline constexpr std::chrono::milliseconds kMinRateSpan{200};

// The progress callback of transfer `tid`: applies each report with apply_transfer_progress.
// It holds the node while it lives.
ProgressFn progress_reporter_new(std::shared_ptr<node::Node> node, std::string tid);

// Changes the row of `tid`, if there is one, under the table's lock: `change(entry, now)`
// changes the entry and says whether that publishes. When it does, the entry's last event
// becomes `now` and the row is published.
template <typename Change>
void update_transfer(node::Node& node, const std::string& tid, Change change) {
  std::optional<api::TransferSnapshot> row;
  {
    auto table = node.transfers.lock();
    auto found = table->find(tid);
    if (found == table->end()) return;
    node::TransferEntry& entry = found->second;
    Clock::time_point now = Clock::now();
    if (!change(entry, now)) return;
    entry.last_event = now;
    row = entry.row;
  }
  node.events.publish(api::Event{api::Event::Transfer{std::move(*row)}});
}

// Applies `progress` to the row of `tid`:
// - State: sets the state and drops the error text; publishes;
// - Start: sets files_done and done_bytes to the values given and starts the rate afresh
//   from this moment; publishes;
// - Bytes: add_transfer_bytes;
// - FileDone: one more file done; publishes unless the last publication of the row is
//   younger than kPublishInterval;
// - CurrentFile: sets the current file; publishes unless the last publication of the row is
//   less than kPublishInterval old, in which case the next one carries it;
// - Paths: replaces the paths; publishes.
// From the state interrupted on, the rate is 0.
void apply_transfer_progress(node::Node& node, const std::string& tid, TransferProgress progress);

// Adds `n` bytes to the row of `tid`, records them for the rate and publishes unless the last
// publication is less than kPublishInterval old.
void add_transfer_bytes(node::Node& node, const std::string& tid, std::uint64_t n);

// Puts the row of `tid` into `state` (interrupted or a final state) with `error` as its text,
// clears its current file and rate, and publishes. A final state also starts
// transfer_expiry_task for `tid`, row or no row; so does interrupted, for an incoming row.
void set_transfer_state(node::Node& node, const std::string& tid, api::TransferState state,
                        std::optional<std::string> error);

// The bytes still owed to the running receives other than `tid`: for each row of direction
// in and state active, its total less its done bytes; summed, saturating at the largest u64.
std::uint64_t bytes_owed_to_receives(node::Node& node, const std::string& tid);

// Waits the node's final_state_retention, then removes the row of `tid` if it is in a final
// state at that moment (or is an interrupted incoming row) and has not changed for that long;
// publishes nothing. Ends early, removing nothing, at shutdown.
asio::awaitable<void> transfer_expiry_task(std::shared_ptr<node::Node> node, std::string tid);

// The rate after recording `n` bytes at `now` in `window`, in bytes per second, saturating:
// - while the run is younger than kRateWindow, every byte of the run over the time since its
//   start (a run without a start begins with its first sample, whose rate is 0);
// - after, the bytes of the samples of the last kRateWindow (one exactly that old stays) over
//   the time they span; 0 while that is less than kMinRateSpan.
std::uint64_t record_rate_sample(node::RateWindow& window, Clock::time_point now, std::uint64_t n);

// Whether a throttled report may publish at `now`, the row having last published at `last`.
// A clock that reads earlier than `last` counts as no time passed.
bool may_publish(Clock::time_point last, Clock::time_point now);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_TRANSFER_TABLE_H_
