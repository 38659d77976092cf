// send_transfer: the sending side of one file transfer, on a connection of kind transfer.
//
// The protocol as the sender runs it (the receiver's frames on the right):
//
//   offer {tid, tops, files, dirs, total}  ->
//                                          <-  accept {tid, resume, skip} | reject | cancel | error
//   for each file not in skip, in index order:
//     begin {tid, idx, offset}             ->
//     data pieces, bytes offset..size-1    ->
//     done {tid, idx, sha256}              ->
//                                          <-  ok {tid, idx}   (any time; no window)
//   once every ok has arrived:
//     complete {tid}, then end of stream   ->
//
// `offset` is what the receiver said it holds of the file (at most its size); `sha256` covers
// the whole file from byte 0, in lower-case hex. The receiver may send cancel or error at any
// point; the sender may end with cancel {tid, "canceled by sender"}.
#ifndef VQ_CORE_TRANSFER_SEND_SENDER_H_
#define VQ_CORE_TRANSFER_SEND_SENDER_H_

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>

#include "core/async/cancel_token.h"
#include "core/secure/secure_channel.h"
#include "core/transfer/outcome.h"
#include "core/transfer/send/outgoing_job.h"
#include "core/transfer/transfer_progress.h"

namespace vq::transfer {

// How long the sender waits for the other side. The engine takes the values from its tuning
// (offer_reply_limit, ok_wait_limit, send_stall_limit and final_frame_limit of tuning.h), which
// says why each is as long as it is.
struct SenderLimits {
  // For the answer to the offer.
  std::chrono::milliseconds offer_reply{};
  // For each frame while acknowledgements are outstanding after the last file.
  std::chrono::milliseconds ok_wait{};
  // For one write (a frame, or one batch of file data) to be taken by the connection. Its
  // frames meanwhile do not put this off.
  std::chrono::milliseconds write_stall{};
  // For the cancel notice of a canceled send, and the complete of a finished one.
  std::chrono::milliseconds final_frame{};
};

// Runs the transfer of `job` over the connection and says how it ended; never fails otherwise.
// Reports through `progress`: State waiting after the offer; Start {files held, bytes held}
// and State active after the accept; CurrentFile before each file sent; Bytes for each run
// of data, as it is queued for the connection; FileDone for each file acknowledged. The
// frames and data of a read-ahead batch of files go to the connection in one write.
//
// Outcomes:
// - kDone once every file sent was acknowledged; complete is then sent and the sending
//   direction shut down (failures of these are ignored);
// - kRejected with the receiver's reason ("declined" when it gave none);
// - kCanceled "canceled" when `token` fires (the receiver is told "canceled by sender"), or
//   the receiver's reason ("canceled by receiver" when it gave none);
// - kFailed "cannot read {rel}: {error}", "file changed while sending: {rel}" (a file ended
//   before its recorded size), "unexpected reply to offer", "unexpected frame from receiver",
//   or the message of an error frame;
// - kInterrupted "connection closed", "the other side stopped responding" (no answer in time,
//   or a write stalled), or the text of a transport error. After a failed write, a cancel or
//   error frame that the receiver sent before closing still decides the outcome.
//
// The receiver's frames are taken as each run of data is queued and while a write waits for
// the receiver to take it: the first that ends the transfer ends the run at once, with its own
// outcome, however long the receiver then leaves our data unread. `token` is looked at while
// waiting for the receiver and after each run of data; a write pending when it fires is given
// final_frame to end whole, so that the receiver still learns of the cancel. A batch of file
// data still being written when the run ends (the receiver ended it, the write stalled, or the
// cancel's grace passed) is given up with the connection. The connection's reader is the run's;
// `writer` and `job` must outlive the returned awaitable, and `pool` the writer. The io_context's
// thread; files are read, and the batches of file data handed to the socket, on `pool`.
asio::awaitable<TransferOutcome> send_transfer(secure::SecureReader reader,
                                               secure::SecureWriter& writer, const OutgoingJob& job,
                                               async::CancelToken token, ProgressFn progress,
                                               SenderLimits limits, asio::thread_pool& pool);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_SEND_SENDER_H_
