// Transfers: the transfer wing of an engine. It owns every transfer row of the current run,
// the incoming offers waiting for the user's answer, the permits of the sending jobs, the
// receive slots and the record of transfers received whole, and answers what the rest of the
// engine asks about them.
//
// Rows. Every change of a row is published as a transfer event carrying a copy of the whole
// row, taken under the table's lock and sent after it is released. Byte counts, current-file
// changes and finished files publish at most once per kPublishInterval per row; everything
// else publishes at once. A report for a transfer id that has no row changes nothing and
// publishes nothing. A row in a final state, and an incoming row that was interrupted, leaves
// the table final_state_retention after it last changed.
//
// Made by the engine once its node runs and shared by every transfer task; it holds the node
// it serves, never the other way round (the node reaches it through NodeHooks::
// serve_transfer, bound by transfer_start.h). Threads: the node's executor. Each table sits
// behind its own plain mutex (node::Guarded), held only for steps that never suspend and
// never together with another; publishing happens after the lock is released.
#ifndef VQ_CORE_TRANSFER_TRANSFERS_H_
#define VQ_CORE_TRANSFER_TRANSFERS_H_

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/api/transfer.h"
#include "core/async/cancel_token.h"
#include "core/async/notify.h"
#include "core/async/one_shot.h"
#include "core/async/semaphore.h"
#include "core/async/spawn.h"
#include "core/node/guarded.h"
#include "core/node/node.h"
#include "core/node/slots.h"
#include "core/secure/frame_budget.h"
#include "core/transfer/completed_receives.h"
#include "core/transfer/rate_window.h"
#include "core/transfer/receive/download_folder.h"
#include "core/transfer/receive/partial_quota.h"
#include "core/transfer/transfer_progress.h"

namespace vq::transfer {

using Clock = std::chrono::steady_clock;

// Byte, current-file and finished-file reports of one row publish at most this often.
inline constexpr std::chrono::milliseconds kPublishInterval{100};
// Sending jobs that run an attempt at once, at most; the others wait for a permit.
inline constexpr std::size_t kMaxSends = 3;
// Incoming transfers under way at once, at most, in all, from one device and from one
// address; an offer beyond any of them is refused, but for one from a saved device, which
// takes the place of the oldest receive from a device that is not (standing.h) when all are
// held. A sending device runs at most kMaxSends
// sends at a time; ids are free, so the address bounds a host that makes up new ones.
inline constexpr std::size_t kMaxReceives = 16;
inline constexpr std::size_t kMaxReceivesPerDevice = 4;
inline constexpr std::size_t kMaxReceivesPerAddress = 4;
// The offers still arriving from one address hold at most this part of the offer budget
// together: by default one offer of the largest frame, and the rest is left to the others.
inline constexpr std::size_t kOfferBudgetParts = 4;

// One transfer this engine knows in the current run.
struct TransferEntry {
  api::TransferSnapshot row;  // what clients see
  RateWindow rate_window;
  // When the last transfer event of this entry was published; progress events are throttled
  // against it.
  Clock::time_point last_event;
  // Fired to stop the transfer. A sending job's token is its own (shutdown aborts its task
  // instead); a receiving transfer's is a child of the node's shutdown token.
  async::CancelToken cancel_token;
  // The task running a sending job; aborted by stop(). Receiving entries have none.
  std::optional<async::AbortHandle> task_handle;
  // A receiving entry's: deletes what an interrupted receive keeps for its resume, when the
  // entry is cancelled. Sending entries have none.
  std::function<void()> discard;
};

// An incoming offer waiting for the user's answer.
struct OfferEntry {
  api::PendingOffer pending_offer;
  async::OneShot<bool>::Sender decision;  // true: accept
};

class Transfers : public std::enable_shared_from_this<Transfers> {
 public:
  // REQUIRES: `node` runs; the Transfers is made once per node, on its executor. `folder` is
  // the engine's download folder, which the receives share with the browser uploads.
  Transfers(std::shared_ptr<node::Node> node, std::shared_ptr<DownloadFolder> folder);
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  // The node this wing serves; lives as long as the wing.
  const std::shared_ptr<node::Node>& node() const { return node_; }
  // The download folder the receives write into; lives as long as the wing.
  const std::shared_ptr<DownloadFolder>& download_folder() const { return download_folder_; }

  // ---- What the engine asks.

  // Every row, finished ones included, in no particular order.
  std::vector<api::TransferSnapshot> rows();
  // The row of `tid`; none when it has none.
  std::optional<api::TransferSnapshot> row(const std::string& tid);
  // Every offer waiting for the user's answer, in no particular order.
  std::vector<api::PendingOffer> pending_offers();
  // Whether any row, whatever its state, is a transfer with `device`.
  bool involves(const std::string& device);
  // Ends what `device` has going here: its offers waiting for an answer are declined, then
  // each of its transfers is cancelled as cancel() does (an interrupted receive loses its
  // partial folder and becomes canceled).
  void cut_off(const std::string& device);
  // Aborts the task of every sending job, so that it ends neither canceled nor failed and
  // keeps its outbox file for the next start. For the engine's shutdown, after the node's
  // shutdown token fired.
  void stop();
  // Completes once no receive holds a receive slot, a displaced one included. The receives end on
  // their own once the node's shutdown token fired: each of their waits is bounded.
  asio::awaitable<void> receives_ended();

  // ---- The user's two levers. Both do nothing for a tid that has no row or offer.

  // Fires the cancellation token of transfer `tid`: a running send or receive then stops and
  // ends as canceled (or, still asking the user, rejected "declined"). A receive that was
  // interrupted has nothing running: what it kept is discarded (its entry's `discard`) and
  // its row becomes canceled with rate 0, keeping its error text, and is published; it stays
  // in the table. A row in a final state is left alone.
  void cancel(const std::string& tid);
  // Hands `accept` to the receive that waits for the answer to offer `tid`, and takes the
  // offer out of the table; the waiting side publishes offer_closed. Accepting saves the
  // sender (standing.h). No offer of that id, or one whose receive is gone:
  // nothing happens.
  void respond_offer(const std::string& tid, bool accept);

  // ---- Rows: progress and state.

  // The progress callback of transfer `tid`: applies each report with apply_progress. It
  // holds the wing while it lives.
  ProgressFn progress_reporter(std::string tid);
  // Applies `progress` to the row of `tid`:
  // - State: sets the state and drops the error text; publishes;
  // - Start: sets files_done and done_bytes to the values given and starts the rate afresh
  //   from this moment; publishes;
  // - Bytes: add_bytes;
  // - FileDone: one more file done; publishes unless the last publication of the row is
  //   younger than kPublishInterval;
  // - CurrentFile: sets the current file; publishes unless the last publication of the row
  //   is less than kPublishInterval old, in which case the next one carries it;
  // - Paths: replaces the paths; publishes.
  // From the state interrupted on, the rate is 0.
  void apply_progress(const std::string& tid, TransferProgress progress);
  // Adds `n` bytes to the row of `tid`, records them for the rate and publishes unless the
  // last publication is less than kPublishInterval old.
  void add_bytes(const std::string& tid, std::uint64_t n);
  // Puts the row of `tid` into `state` (interrupted or a final state) with `error` as its
  // text, clears its current file and rate, and publishes. A final state also starts the
  // row's expiry, row or no row; so does interrupted, for an incoming row.
  void set_state(const std::string& tid, api::TransferState state,
                 std::optional<std::string> error);
  // Changes the row of `tid`, if there is one, under the table's lock: `change(entry, now)`
  // changes the entry and says whether that publishes. When it does, the entry's last event
  // becomes `now` and the row is published.
  template <typename Change>
  void update(const std::string& tid, Change change);
  // Calls `look(entry)` on the row of `tid` under the table's lock, publishing nothing;
  // returns whether there is one. `look` must not call into this wing.
  template <typename Look>
  bool visit(const std::string& tid, Look look);
  // Enters `entry` as it stands under its tid, replacing any row of that tid; publishes
  // nothing and starts nothing. For tests, which set rows up by hand.
  void insert_for_testing(TransferEntry entry);

  // ---- Sending jobs.

  // Enters the row of a sending job, `row` with `cancel` as its token, replacing (and
  // aborting the task of) any row of its tid, and publishes it. One task per transfer id: a
  // send is never delivered twice.
  void enter_send(api::TransferSnapshot row, async::CancelToken cancel);
  // Gives the row of `tid`, if it is still there, the task that runs it.
  void set_task(const std::string& tid, async::AbortHandle task);
  // The permits of the sending jobs; kMaxSends of them.
  async::AsyncSemaphore& send_slots() { return send_slots_; }

  // ---- Receives.

  // How an offer's transfer id stands against the table.
  enum class Claim : std::uint8_t {
    kFresh,    // a new row was made
    kRevived,  // the same device's earlier, ended receive of this transfer was taken up again
    kBusy,     // the same device's receive of this transfer is still running
    kTaken,    // the id is another transfer's: a send, or another device's
  };
  // Claims the row of `row.tid` for an incoming transfer with `cancel` as its token and
  // `discard` as what deletes its kept data: a fresh row, or the interrupted or ended row of
  // the same transfer from the same device, revived as waiting. On kFresh and kRevived
  // publishes the row.
  Claim claim_receive(api::TransferSnapshot row, const async::CancelToken& cancel,
                      std::function<void()> discard);
  // Whether `peer_id`'s receive of `tid` is running (waiting or active).
  bool is_receiving(const std::string& tid, const std::string& peer_id);
  // The sending device and transfer id of every receive that is running (waiting or active).
  std::vector<std::pair<std::string, std::string>> running_receives();
  // A receive slot for a transfer from `peer_id` at `address`, or none as the bounds above
  // say. The receive of a `new_device` may be displaced by one of a device that is not; its
  // holder sets what then ends it (Slot::on_displaced). The receive calls receive_done() once
  // it has given its slot back.
  std::optional<node::Slot> take_receive_slot(const std::string& peer_id,
                                              const std::string& address, bool new_device);
  void receive_done() { receive_ended_.notify(); }
  // How many receive slots are held, in all, by `peer_id` and from `address`.
  std::size_t receives_held() const { return receives_.held(); }
  std::size_t receives_held(const std::string& peer_id) const { return receives_.held(peer_id); }
  std::size_t receives_held_from(const std::string& address) const {
    return receives_.held(address, 1);
  }
  // The transfers received whole.
  CompletedReceives& completed() { return completed_; }
  // What the offers still arriving hold, on every connection together: offer_bytes_budget
  // of the node's tuning, at most a kOfferBudgetParts part of it from one address. An offer's
  // share is held under its caller's address and yields when the caller is a new device.
  const std::shared_ptr<secure::FrameBudget>& offer_budget() const { return offer_budget_; }
  // The room of new devices' resume records: new_devices.partial_bytes of the node's options.
  NewDeviceRecords& new_device_records() { return new_device_records_; }

  // ---- Offers waiting for the user's answer.

  // Enters `entry` under its tid, replacing an entry of the same tid; the replaced entry's
  // answer channel is dropped after the lock is released, which answers its wait "declined".
  void put_offer(OfferEntry entry);
  // Removes the entry of `tid`, if any; returns whether there was one. Its answer channel is
  // dropped after the lock is released.
  bool remove_offer(const std::string& tid);
  bool has_offer(const std::string& tid);

 private:
  using Table = std::unordered_map<std::string, TransferEntry>;

  // Removes the row of `tid` once it has stayed final_state_retention unchanged in a state
  // that expires; ends early at shutdown.
  static asio::awaitable<void> expire_later(std::shared_ptr<Transfers> self, std::string tid);
  // Once no transfer of `table` moves bytes, has the heap's free memory returned to the
  // system.
  void return_memory_when_still(const Table& table);
  void publish(api::TransferSnapshot row);

  const std::shared_ptr<node::Node> node_;
  const std::shared_ptr<DownloadFolder> download_folder_;
  // Every transfer of this run, by transfer id. Protected by its mutex.
  node::Guarded<Table> table_;
  // The offers waiting for the user's answer, by transfer id. Protected by its mutex.
  node::Guarded<std::unordered_map<std::string, OfferEntry>> offers_;
  async::AsyncSemaphore send_slots_{kMaxSends};  // the executor's thread only
  // Incoming transfers from their offer to their end, by sending device. Each one that ends
  // gives its slot back, then notifies `receive_ended_`; shutdown waits for the last.
  // Protected by its own mutex; `receive_ended_`, the executor's thread only.
  node::Slots receives_{kMaxReceives, {kMaxReceivesPerDevice, kMaxReceivesPerAddress}};
  async::Notify receive_ended_;
  CompletedReceives completed_;                              // has its own lock
  const std::shared_ptr<secure::FrameBudget> offer_budget_;  // has its own lock
  NewDeviceRecords new_device_records_;                      // has its own lock
};

// Whether a throttled report may publish at `now`, the row having last published at `last`.
// A clock that reads earlier than `last` counts as no time passed.
bool may_publish(Clock::time_point last, Clock::time_point now);

template <typename Change>
void Transfers::update(const std::string& tid, Change change) {
  std::optional<api::TransferSnapshot> row;
  {
    auto table = table_.lock();
    auto found = table->find(tid);
    if (found == table->end()) return;
    TransferEntry& entry = found->second;
    Clock::time_point now = Clock::now();
    if (!change(entry, now)) return;
    entry.last_event = now;
    row = entry.row;
  }
  publish(std::move(*row));
}

template <typename Look>
bool Transfers::visit(const std::string& tid, Look look) {
  auto table = table_.lock();
  auto found = table->find(tid);
  if (found == table->end()) return false;
  look(found->second);
  return true;
}

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_TRANSFERS_H_
