#include "core/transfer/transfers.h"

#include <algorithm>
#include <asio/post.hpp>
#include <variant>

#include "core/async/race.h"
#include "core/node/new_devices.h"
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

bool is_running(State state) { return state == State::kWaiting || state == State::kActive; }

// From kInterrupted on the rate stays 0 until a Start begins a new run: the samples of a fast
// run (thousands) go now rather than stay with the row until it expires.
void end_rate_run(TransferEntry& entry) {
  if (entry.row.state >= State::kInterrupted) entry.rate_window = RateWindow{};
}

// Applies a report other than Bytes to `entry`; returns whether it publishes.
bool apply(TransferEntry& entry, TransferProgress::Variant& value, Clock::time_point now) {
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
    entry.rate_window = RateWindow{};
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

Transfers::Transfers(std::shared_ptr<node::Node> node, std::shared_ptr<DownloadFolder> folder)
    : node_(std::move(node)),
      download_folder_(std::move(folder)),
      offer_budget_(std::make_shared<secure::FrameBudget>(
          node_->options.tuning.offer_bytes_budget,
          std::max<std::size_t>(1, node_->options.tuning.offer_bytes_budget / kOfferBudgetParts))),
      new_device_records_(node_->options.new_devices.partial_bytes) {}

std::vector<api::TransferSnapshot> Transfers::rows() {
  std::vector<api::TransferSnapshot> rows;
  auto table = table_.lock();
  rows.reserve(table->size());
  for (const auto& [tid, entry] : *table) rows.push_back(entry.row);
  return rows;
}

std::optional<api::TransferSnapshot> Transfers::row(const std::string& tid) {
  auto table = table_.lock();
  auto found = table->find(tid);
  if (found == table->end()) return std::nullopt;
  return found->second.row;
}

std::vector<api::PendingOffer> Transfers::pending_offers() {
  std::vector<api::PendingOffer> pending;
  auto offers = offers_.lock();
  pending.reserve(offers->size());
  for (const auto& [tid, entry] : *offers) pending.push_back(entry.pending_offer);
  return pending;
}

bool Transfers::involves(const std::string& device) {
  auto table = table_.lock();
  for (const auto& [tid, entry] : *table) {
    if (entry.row.peer_id == device) return true;
  }
  return false;
}

void Transfers::cut_off(const std::string& device) {
  std::vector<OfferEntry> declined;
  {
    auto offers = offers_.lock();
    for (auto it = offers->begin(); it != offers->end();) {
      if (it->second.pending_offer.peer_id != device) {
        ++it;
        continue;
      }
      declined.push_back(std::move(it->second));
      it = offers->erase(it);
    }
  }
  // Answered after the lock is released; the receiving side may have given up already.
  for (OfferEntry& entry : declined) std::move(entry.decision).send(false);

  std::vector<std::string> tids;
  {
    auto table = table_.lock();
    for (const auto& [tid, entry] : *table) {
      if (entry.row.peer_id == device) tids.push_back(tid);
    }
  }
  for (const std::string& tid : tids) cancel(tid);
}

void Transfers::stop() {
  auto table = table_.lock();
  for (auto& [tid, entry] : *table) {
    if (entry.task_handle) std::exchange(entry.task_handle, std::nullopt)->abort();
  }
}

asio::awaitable<void> Transfers::receives_ended() {
  while (receives_.live() > 0) co_await receive_ended_.wait();
}

void Transfers::cancel(const std::string& tid) {
  std::function<void()> discard;
  {
    auto table = table_.lock();
    auto entry = table->find(tid);
    if (entry == table->end()) return;
    entry->second.cancel_token.cancel();
    const api::TransferSnapshot& row = entry->second.row;
    if (row.dir != storage::Direction::kIn || row.state != State::kInterrupted) return;
    discard = entry->second.discard;
  }
  if (discard) discard();
  update(tid, [](TransferEntry& entry, Clock::time_point) {
    entry.row.state = State::kCanceled;
    entry.row.bps = 0;
    return true;
  });
}

void Transfers::respond_offer(const std::string& tid, bool accept) {
  std::string peer_id;
  {
    auto offers = offers_.lock();
    auto entry = offers->find(tid);
    if (entry == offers->end()) return;
    async::OneShot<bool>::Sender decision = std::move(entry->second.decision);
    peer_id = std::move(entry->second.pending_offer.peer_id);
    offers->erase(entry);
    // Sent under the lock, so a second answer finds nothing: the send itself never waits.
    static_cast<void>(std::move(decision).send(std::move(accept)));
  }
  // Accepting files from a device makes it one to remember.
  if (accept) node::save_device(*node_, peer_id);
}

ProgressFn Transfers::progress_reporter(std::string tid) {
  return [self = shared_from_this(), tid = std::move(tid)](TransferProgress progress) {
    self->apply_progress(tid, std::move(progress));
  };
}

void Transfers::apply_progress(const std::string& tid, TransferProgress progress) {
  if (auto* bytes = std::get_if<TransferProgress::Bytes>(&progress.value)) {
    add_bytes(tid, bytes->count);
    return;
  }
  update(tid, [&](TransferEntry& entry, Clock::time_point now) {
    return apply(entry, progress.value, now);
  });
}

void Transfers::add_bytes(const std::string& tid, std::uint64_t n) {
  update(tid, [n](TransferEntry& entry, Clock::time_point now) {
    entry.row.done_bytes += n;
    entry.row.bps = record_rate_sample(entry.rate_window, now, n);
    return may_publish(entry.last_event, now);
  });
}

void Transfers::set_state(const std::string& tid, State state, std::optional<std::string> error) {
  update(tid, [&](TransferEntry& entry, Clock::time_point) {
    entry.row.state = state;
    entry.row.error = std::move(error);
    entry.row.current_file.clear();
    entry.row.bps = 0;
    end_rate_run(entry);
    return true;
  });
  bool expiring = api::is_final(state);
  if (state == State::kInterrupted) {
    auto table = table_.lock();
    auto found = table->find(tid);
    expiring = found != table->end() && expires(found->second.row);
  }
  if (expiring) {
    node::spawn_task(*node_, "transfer expiry", expire_later(shared_from_this(), tid));
    // The transfer's buffers, a few MiB on several threads, go back to the system rather than
    // stay with the heap.
    return_memory_when_still(*table_.lock());
  }
}

asio::awaitable<void> Transfers::expire_later(std::shared_ptr<Transfers> self, std::string tid) {
  const std::chrono::milliseconds retention = self->node_->options.tuning.final_state_retention;
  bool slept =
      co_await async::until_cancelled(self->node_->shutdown_token, async::sleep_for(retention));
  if (!slept) co_return;
  auto table = self->table_.lock();
  // A row that moved on and came back meanwhile waits for the task its return started.
  if (auto found = table->find(tid); found != table->end() && expires(found->second.row) &&
                                     Clock::now() - found->second.last_event >= retention) {
    table->erase(found);
    self->return_memory_when_still(*table);  // the row's strings, say
  }
}

// The buffers of a transfer that still moves are in use, and the trim would hold the heap's
// lock against its threads.
void Transfers::return_memory_when_still(const Table& table) {
  for (const auto& [id, entry] : table) {
    if (entry.row.state == State::kActive) return;
  }
  asio::post(node_->blocking, platform::return_free_memory);
}

void Transfers::publish(api::TransferSnapshot row) {
  node_->events.publish(api::Event{api::Event::Transfer{std::move(row)}});
}

void Transfers::enter_send(api::TransferSnapshot row, async::CancelToken cancel) {
  {
    auto table = table_.lock();
    TransferEntry& entry = (*table)[row.tid];
    if (entry.task_handle) entry.task_handle->abort();
    entry = TransferEntry{row, {}, Clock::now(), std::move(cancel), std::nullopt, {}};
  }
  publish(std::move(row));
}

void Transfers::insert_for_testing(TransferEntry entry) {
  std::string tid = entry.row.tid;
  table_.lock()->insert_or_assign(std::move(tid), std::move(entry));
}

void Transfers::set_task(const std::string& tid, async::AbortHandle task) {
  auto table = table_.lock();
  if (auto found = table->find(tid); found != table->end()) found->second.task_handle = task;
}

Transfers::Claim Transfers::claim_receive(api::TransferSnapshot row,
                                          const async::CancelToken& cancel,
                                          std::function<void()> discard) {
  std::optional<api::TransferSnapshot> published;
  Claim claim = Claim::kFresh;
  {
    auto table = table_.lock();
    auto existing = table->find(row.tid);
    if (existing == table->end()) {
      TransferEntry entry;
      entry.row = std::move(row);
      entry.last_event = Clock::now();
      entry.cancel_token = cancel;
      entry.discard = std::move(discard);
      published = entry.row;
      table->emplace(entry.row.tid, std::move(entry));
    } else {
      TransferEntry& entry = existing->second;
      if (entry.row.dir != storage::Direction::kIn || entry.row.peer_id != row.peer_id) {
        return Claim::kTaken;
      }
      if (is_running(entry.row.state)) return Claim::kBusy;
      entry.cancel_token = cancel;
      entry.discard = std::move(discard);
      entry.row.state = State::kWaiting;
      entry.row.error.reset();
      entry.last_event = Clock::now();
      published = entry.row;
      claim = Claim::kRevived;
    }
  }
  publish(std::move(*published));
  return claim;
}

bool Transfers::is_receiving(const std::string& tid, const std::string& peer_id) {
  auto table = table_.lock();
  auto found = table->find(tid);
  return found != table->end() && found->second.row.dir == storage::Direction::kIn &&
         found->second.row.peer_id == peer_id && is_running(found->second.row.state);
}

std::vector<std::pair<std::string, std::string>> Transfers::running_receives() {
  std::vector<std::pair<std::string, std::string>> running;
  auto table = table_.lock();
  for (const auto& [id, entry] : *table) {
    const api::TransferSnapshot& row = entry.row;
    if (row.dir == storage::Direction::kIn && is_running(row.state)) {
      running.emplace_back(row.peer_id, id);
    }
  }
  return running;
}

std::optional<node::Slot> Transfers::take_receive_slot(const std::string& peer_id,
                                                       const std::string& address,
                                                       bool new_device) {
  using WhenFull = node::Slots::WhenFull;
  return receives_.take(
      {{peer_id, address}, new_device ? WhenFull::kRefuse : WhenFull::kDropYielding, new_device});
}

void Transfers::put_offer(OfferEntry entry) {
  std::string tid = entry.pending_offer.tid;
  {
    auto offers = offers_.lock();
    std::swap((*offers)[tid], entry);
  }
  // `entry` now holds what was replaced, if anything: its channel goes here.
}

bool Transfers::remove_offer(const std::string& tid) {
  std::optional<OfferEntry> removed;
  {
    auto offers = offers_.lock();
    auto entry = offers->find(tid);
    if (entry == offers->end()) return false;
    removed = std::move(entry->second);
    offers->erase(entry);
  }
  return true;
}

bool Transfers::has_offer(const std::string& tid) { return offers_.lock()->contains(tid); }

}  // namespace vq::transfer
