// The outbox: one file per queued send, "outbox/{tid}.json" in the data directory (its form
// is outgoing_job.h's), so that sends survive a restart; and the send-files request that
// makes a job and starts it.
//
// Threads: the node's.
#ifndef VQ_CORE_TRANSFER_SEND_OUTBOX_H_
#define VQ_CORE_TRANSFER_SEND_OUTBOX_H_

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/node/node.h"
#include "core/transfer/send/outgoing_job.h"
#include "core/transfer/transfers.h"

namespace vq::transfer {

// Executes a send-files request: checks the device, gives the transfer a new id, builds the
// selection of `paths` on the blocking pool, saves the job in the outbox and starts it.
// Returns the transfer id as soon as the job is queued. Fails, having created nothing, with
// "unknown device", "You blocked {label}. Unblock it to send files." or the selection's
// error (selection.h).
asio::awaitable<Result<std::string>> send_files(std::shared_ptr<Transfers> transfers,
                                                std::string peer_id,
                                                std::vector<std::string> paths);

// Writes the outbox file of `job`: whole, to "{tid}.tmp-{pid}" beside it, then renamed into
// place. A failure is published as the notice "Could not save the transfer for resuming: {}";
// the job then runs without surviving a restart.
void save_outgoing_job(node::Node& node, const OutgoingJob& job);

// At engine start: starts, as interrupted, the job of every outbox file named "{tid}.json"
// that holds a valid job of that very tid less than job_max_age old. Every other file there
// is deleted: unreadable or invalid ones, old ones, and left-over temporary files, which
// would otherwise start a second job for a tid and deliver its files twice.
void restore_outgoing_jobs(const std::shared_ptr<Transfers>& transfers);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_SEND_OUTBOX_H_
