// Outgoing jobs: the task that carries one send from its request to its end, through waits
// for a send permit, connection attempts and retries.
//
// A job's row in the transfers table goes queued (or interrupted, when restored at start),
// connecting, waiting, active, then done, failed, rejected or canceled; between attempts it
// is interrupted with the reason. Its outbox file, "outbox/{tid}.json", exists from the
// request until the job ends; a job that the engine's shutdown interrupts keeps it and is
// restored at the next start.
//
// Threads: the node's.
#ifndef VQ_CORE_TRANSFER_SEND_OUTGOING_JOBS_H_
#define VQ_CORE_TRANSFER_SEND_OUTGOING_JOBS_H_

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "core/api/transfer.h"
#include "core/async/cancel_token.h"
#include "core/transfer/send/outgoing_job.h"
#include "core/transfer/transfers.h"

namespace vq::transfer {

// Enters the row of `job` in state `initial` (replacing, and stopping the task of, any row
// with its tid), publishes it and starts outgoing_job_task. Never fails.
void start_outgoing_job(std::shared_ptr<Transfers> transfers, OutgoingJob job,
                        api::TransferState initial);

// The task of one job: per attempt, a send permit (raced against `token`), the device's
// address, a transfer connection and send_transfer. An interrupted attempt is retried after
// send_retry_delay, or at once when the node lists the device online, until the job is
// older than job_max_age ("gave up: {reason}"). Ends with finish_outgoing_job; a finished
// send is also recorded in the device's conversation. `token` fired ends it canceled.
asio::awaitable<void> outgoing_job_task(std::shared_ptr<Transfers> transfers, OutgoingJob job,
                                        async::CancelToken token);

// Deletes the outbox file of `tid` (errors ignored), then sets the final `state` with `error`.
void finish_outgoing_job(Transfers& transfers, const std::string& tid, api::TransferState state,
                         std::optional<std::string> error);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_SEND_OUTGOING_JOBS_H_
