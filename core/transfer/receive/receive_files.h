// receive_files: the data phase of one incoming transfer, after its accept was sent.
//
// For each file the sender still has to send, it expects
//
//   begin {tid, idx, offset}   offset = the bytes held in "{idx}.part", as the accept said
//   data pieces                the file's bytes from offset to its offered size
//   done {tid, idx, sha256}    the lower-case hex SHA-256 of the whole file
//
// writes the bytes into the part file, then settles the file (settling.h): checks the digest
// over the whole file (the resumed prefix included), syncs it, moves it to its place below
// the download folder and syncs that folder. Only then does it append the file's index to
// done.log and answer ok {tid, idx}: an ok is never sent for a file a power cut could still
// take. Files are settled in batches while the next ones arrive, and their oks go out in the
// order of their done frames. It returns as soon as every offered file is acknowledged; the
// sender's closing complete is never read.
//
// A violation is answered with error {code "protocol", message} and ends the transfer as
// failed: "unknown file index", "unexpected file start", "file data outside a file", "more
// data than the offered size", "unexpected end of file", "file payload truncated",
// "checksum mismatch for {rel}" (the part file is deleted), "file outside offered items",
// "cannot save {rel}: {error}", "unexpected frame". Without a frame it ends as failed with
// "cannot write file: {error}", "cannot record progress: {error}", "transfer ended
// prematurely" (complete before the last file) or the message of the sender's error frame;
// as interrupted with "connection closed", "the sender stopped sending" (nothing arrived for
// `idle_limit`, or for `first_data_limit` before the first data of a fresh file), "the sender
// stopped reading" (our oks found no room for as long), "shutting down" or the receive or send
// error (the open part file's buffer is written out first, so a resume starts after it); as
// canceled with the sender's reason ("canceled by sender" when it gave none), or with "canceled"
// when `cancel` fires, after sending cancel {tid, "canceled by receiver"} and shutting the sending
// direction down. However it ends, the files verified before the end are settled, recorded and
// acknowledged (as far as the connection still takes oks) before any frame that tells the end.
#ifndef VQ_CORE_TRANSFER_RECEIVE_RECEIVE_FILES_H_
#define VQ_CORE_TRANSFER_RECEIVE_RECEIVE_FILES_H_

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/secure/secure_channel.h"
#include "core/transfer/outcome.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/receive/settling.h"
#include "core/transfer/transfer_progress.h"
#include "core/wire/offer.h"

namespace vq::transfer {

// An accepted incoming transfer, as its data phase works on it.
struct AcceptedTransfer {
  wire::Offer offer;  // validated
  std::filesystem::path download_dir;
  std::filesystem::path partial_folder;
  // Where each offered file goes below `download_dir`, by index (local_file_paths); none for
  // a file outside the offered items.
  std::vector<std::optional<std::filesystem::path>> local_paths;
  // Where each offered top-level item is saved, in offer order. A top-level file whose name
  // is taken on disk by the time it is placed goes to the first free "__{n}" name instead,
  // and its entry follows it.
  std::vector<std::filesystem::path> saved_paths;
  DoneSet done;            // offered indices already complete; every index finished here joins it
  SyncFn sync = fsync_fd;  // how received files and their folders are made durable
  // The longest the sender may leave us waiting for its next message, or for room to send
  // it our acknowledgements.
  std::chrono::milliseconds idle_limit{300'000};
  // The same before the sender's first file data: a sender starts sending once it is
  // accepted, so one that begins a fresh file and goes quiet gives its slot up soon. While a
  // file resumes at an offset, the wait for its begin (when `resumes_at_offset`) and the wait
  // after a begin at an offset above 0 are held to idle_limit instead: the sender reads and
  // hashes the bytes we hold of that file first, before its begin or after it.
  std::chrono::milliseconds first_data_limit{30'000};
  bool resumes_at_offset = false;
  // Fires when the engine shuts down; the cancellation given with it fires then too, and the
  // phase ends as interrupted with "shutting down" rather than as canceled.
  async::CancelToken stop = async::CancelToken();
};

// The reason of a cancel frame: its own, else "canceled by sender".
std::string default_cancel_reason(const std::optional<std::string>& reason);

// Runs the data phase described above and returns how it ended; kDone carries
// `transfer.saved_paths` as text. Returns kDone at once when every offered file is already
// in `transfer.done`. Reports CurrentFile when a file's part is ready, Bytes per data piece,
// FileDone for each file once it is recorded, before its ok, and Paths again when a
// top-level file was saved under another name. Files already moved to their places stay whatever
// happens later; so do the part files, but for one whose digest did not match.
//
// Runs on the connection's executor; file work goes to `pool`, whose threads also help open
// large reads of the connection. `reader`, `writer`,
// `transfer`, `progress` and `pool` must outlive the returned awaitable.
asio::awaitable<TransferOutcome> receive_files(secure::SecureReader& reader,
                                               secure::SecureWriter& writer,
                                               AcceptedTransfer& transfer,
                                               async::CancelToken cancel,
                                               const ProgressFn& progress, asio::thread_pool& pool);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_RECEIVE_FILES_H_
