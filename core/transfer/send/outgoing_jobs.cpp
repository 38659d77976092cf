/*
 * Carries one outgoing job from its request to its end. start_outgoing_job enters the job's row,
 * remembers the device, spawns outgoing_job_task and hands its abort handle to the transfers
 * table. Each round of the task takes a send slot, runs one attempt (address lookup, transfer
 * connection, send_transfer), gives the slot back, then either ends the job through
 * finish_outgoing_job or marks the row interrupted and waits in wait_to_retry. finish_outgoing_job
 * removes the outbox file before setting the final state, and record_sent writes the conversation
 * entry of a finished send.
 */
#include "core/transfer/send/outgoing_jobs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "core/async/race.h"
#include "core/async/semaphore.h"
#include "core/async/spawn.h"
#include "core/node/dial.h"
#include "core/node/history.h"
#include "core/node/ids.h"
#include "core/node/new_devices.h"
#include "core/platform/utf8.h"
#include "core/transfer/send/sender.h"

namespace vq::transfer {

namespace {

using State = api::TransferState;
using Progress = TransferProgress;

// The row's and the chat entry's paths: each top's absolute path, made into UTF-8 by utf8_lossy,
// in the order of `tops`.
std::vector<std::string> top_paths(const OutgoingJob& job) {
  std::vector<std::string> paths;
  paths.reserve(job.tops.size());
  for (const ScannedTop& top : job.tops) paths.push_back(platform::utf8_lossy(top.abs));
  return paths;
}

// The four send timeouts of the node's tuning, in the order of SenderLimits' fields.
SenderLimits limits_of(const node::Tuning& t) {
  return SenderLimits{t.offer_reply_limit, t.ok_wait_limit, t.send_stall_limit,
                      t.final_frame_limit};
}

// One attempt: connect to the device and run the transfer.
asio::awaitable<TransferOutcome> attempt(std::shared_ptr<node::Node> node, const OutgoingJob& job,
                                         async::CancelToken token, const ProgressFn& progress) {
  // Connecting is reported before the address lookup, so even a device without an address shows
  // connecting, then interrupted.
  progress(Progress{Progress::State{State::kConnecting}});
  std::optional<asio::ip::tcp::endpoint> address = node::peer_address(*node, job.peer_id);
  // A missing address is an interruption rather than a failure, so the job is retried; the text
  // names the device by the label the job was given.
  if (!address)
    co_return TransferOutcome::interrupted(job.peer_name + " is not reachable right now");
  auto connecting =
      node::connect_peer(node, *address, job.peer_id, wire::ConnectionKind::kTransfer);
  // until_cancelled yields nullopt when `token` fires before the connection is made.
  std::optional<Result<node::PeerConnection>> connected =
      co_await async::until_cancelled(token, std::move(connecting));
  // The retry rule ends a canceled job; the text is not shown.
  if (!connected) co_return TransferOutcome::interrupted("canceled");
  // A connection that fails or is turned away is also an interruption, and its status text becomes
  // the row's error while the job waits to retry.
  if (!connected->ok()) co_return TransferOutcome::interrupted(connected->status().to_string());
  secure::SecureChannel& channel = (*connected)->channel;
  // The outcome of send_transfer is the outcome of the whole attempt.
  auto sending = send_transfer(std::move(channel.reader), channel.writer, job, token, progress,
                               limits_of(node->options.tuning), node->blocking);
  co_return co_await std::move(sending);
}

// Waits `delay`, or less when the node lists the device online (or may have, when this wait
// fell behind), even when it was online all along. False when `token` fired first.
asio::awaitable<bool> wait_to_retry(std::shared_ptr<node::Node> node, std::string peer_id,
                                    async::CancelToken token, std::chrono::milliseconds delay) {
  // The subscription is taken before the deadline is set, so a listing that arrives during the
  // wait is received.
  auto arrivals = node->sessions.listed_online.subscribe();
  auto deadline = std::chrono::steady_clock::now() + delay;
  bool watching = true;
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return true;
    // Once the feed is closed, only the time left is slept, still cut short by `token`.
    if (!watching) co_return co_await async::until_cancelled(token, async::sleep_for(left));
    // Nullopt means `token` fired (no retry); false means the time ran out (retry now); true means
    // items are waiting.
    std::optional<bool> arrived =
        co_await async::until_cancelled(token, async::with_timeout(left, arrivals.ready()));
    if (!arrived) co_return false;
    if (!*arrived) co_return true;
    // Every queued item is drained: a lag means some listings were missed and the device may be
    // among them, so the retry comes at once, as it does for a listing that names the device.
    while (auto item = arrivals.try_recv()) {
      if (std::holds_alternative<async::Closed>(*item)) watching = false;
      if (std::holds_alternative<async::Lagged>(*item)) co_return true;
      const auto* online = std::get_if<std::vector<std::string>>(&*item);
      if (online != nullptr && std::find(online->begin(), online->end(), peer_id) != online->end())
        co_return true;
    }
  }
}

// The conversation entry of a finished send, in the name in force when it is written.
void record_sent(node::Node& node, const OutgoingJob& job) {
  storage::ChatEntry entry;
  entry.kind = storage::EntryKind::kFile;
  entry.dir = storage::Direction::kOut;
  entry.conv = job.peer_id;
  entry.sender_id = node.identity.id;
  entry.file = storage::FileSummary{job.label, job.total,
                                    static_cast<std::uint32_t>(job.files.size()), top_paths(job)};
  // The entry is stamped with the time the send finished, not with `created`.
  entry.ts = node::now_ms();
  entry.mid = job.tid;
  entry.delivered = true;
  // The display name is read from the configuration under its lock at writing time, so a rename
  // during the send shows up in the entry.
  entry.sender_name = node.store.lock()->config.display_name;
  node::record_entry(node, std::move(entry));
}

}  // namespace

void start_outgoing_job(std::shared_ptr<Transfers> transfers, OutgoingJob job, State initial) {
  node::Node& node = *transfers->node();
  api::TransferSnapshot row;
  row.tid = job.tid;
  row.dir = storage::Direction::kOut;
  row.peer_id = job.peer_id;
  row.peer_name = job.peer_name;
  row.label = job.label;
  row.total_bytes = job.total;
  row.file_count = static_cast<std::uint32_t>(job.files.size());
  row.state = initial;
  row.paths = top_paths(job);
  // The start time is now, even for a job restored from the outbox; its age is still counted from
  // `created`.
  row.started_at = node::now_ms();
  // Not a child of the shutdown token: shutdown aborts the task instead, so that the job is
  // not ended as canceled and its outbox file stays for the next start.
  async::CancelToken token;
  // The row exists before the task is spawned, and set_task then files the abort handle under the
  // same tid.
  transfers->enter_send(std::move(row), token);
  // Sending to a device makes it one to remember.
  node::save_device(node, job.peer_id);
  // The job is moved into the task, so its tid is copied first.
  std::string tid = job.tid;
  async::AbortHandle task = async::spawn(node.executor, "outgoing job",
                                         outgoing_job_task(transfers, std::move(job), token));
  transfers->set_task(tid, std::move(task));
}

asio::awaitable<void> outgoing_job_task(std::shared_ptr<Transfers> transfers, OutgoingJob job,
                                        async::CancelToken token) {
  const std::shared_ptr<node::Node> node = transfers->node();
  const node::Tuning& tuning = node->options.tuning;
  ProgressFn progress = transfers->progress_reporter(job.tid);
  // Counts interrupted attempts; it is 1 at the first wait, and send_retry_delay takes it to pick
  // the delay.
  std::uint32_t interruptions = 0;
  for (;;) {
    std::optional<async::AsyncSemaphore::Permit> permit =
        co_await async::until_cancelled(token, transfers->send_slots().acquire());
    if (!permit) {
      finish_outgoing_job(*transfers, job.tid, State::kCanceled, std::nullopt);
      co_return;
    }
    TransferOutcome outcome = co_await attempt(node, job, token, progress);
    // The slot is given back right after the attempt, so a job waiting to retry keeps no other job
    // from sending.
    permit->reset();

    switch (outcome.kind) {
      case TransferOutcome::Kind::kDone:
        record_sent(*node, job);
        finish_outgoing_job(*transfers, job.tid, State::kDone, std::nullopt);
        co_return;
      case TransferOutcome::Kind::kRejected:
        finish_outgoing_job(*transfers, job.tid, State::kRejected, std::move(outcome.text));
        co_return;
      case TransferOutcome::Kind::kCanceled:
        finish_outgoing_job(*transfers, job.tid, State::kCanceled, std::move(outcome.text));
        co_return;
      case TransferOutcome::Kind::kFailed:
        finish_outgoing_job(*transfers, job.tid, State::kFailed, std::move(outcome.text));
        co_return;
      case TransferOutcome::Kind::kInterrupted:
        break;
    }
    // An attempt broken off by `token` reports only an interruption; the job then ends canceled
    // with no error text, as the cancel test expects.
    if (token.is_cancelled()) {
      finish_outgoing_job(*transfers, job.tid, State::kCanceled, std::nullopt);
      co_return;
    }
    // Age is judged only after an interrupted attempt. With a job_max_age of 86,400,000 ms, a job
    // created at 1709800000000 whose attempt is interrupted at 1709886400001 fails with "gave up:
    // " and the reason.
    if (node::now_ms() - job.created > tuning.job_max_age.count()) {
      finish_outgoing_job(*transfers, job.tid, State::kFailed, "gave up: " + outcome.text);
      co_return;
    }
    // While the job waits, its row shows interrupted with the reason of the last attempt.
    transfers->set_state(job.tid, State::kInterrupted, std::move(outcome.text));
    ++interruptions;
    bool retry = co_await wait_to_retry(node, job.peer_id, token,
                                        node::send_retry_delay(tuning, interruptions));
    // wait_to_retry returns false only when `token` fired.
    if (!retry) {
      finish_outgoing_job(*transfers, job.tid, State::kCanceled, std::nullopt);
      co_return;
    }
  }
}

void finish_outgoing_job(Transfers& transfers, const std::string& tid, State state,
                         std::optional<std::string> error) {
  ::unlink(outbox_job_path(transfers.node()->data_dir, tid).c_str());
  transfers.set_state(tid, state, std::move(error));
}

}  // namespace vq::transfer
