// TransferProgress: what a running transfer reports to its progress callback, one value at a
// time. Both sides report through the same values; the engine applies them to the transfer's
// row (transfers.h).
#ifndef VQ_CORE_TRANSFER_TRANSFER_PROGRESS_H_
#define VQ_CORE_TRANSFER_TRANSFER_PROGRESS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/api/transfer.h"

namespace vq::transfer {

struct TransferProgress {
  // The transfer moved to `state`; the row's error text is dropped.
  struct State {
    api::TransferState state = api::TransferState::kQueued;
    bool operator==(const State&) const = default;
  };
  // The transfer starts with what the receiver already holds.
  struct Start {
    std::uint32_t files_done = 0;
    std::uint64_t done_bytes = 0;
    bool operator==(const Start&) const = default;
  };
  // `count` more bytes were sent or received.
  struct Bytes {
    std::uint64_t count = 0;
    bool operator==(const Bytes&) const = default;
  };
  // One more file was verified by the receiver.
  struct FileDone {
    bool operator==(const FileDone&) const = default;
  };
  // The file in progress, by its path relative to the selection.
  struct CurrentFile {
    std::string path;
    bool operator==(const CurrentFile&) const = default;
  };
  // Where the top-level items are saved (receiving side).
  struct Paths {
    std::vector<std::string> paths;
    bool operator==(const Paths&) const = default;
  };

  using Variant = std::variant<State, Start, Bytes, FileDone, CurrentFile, Paths>;
  Variant value;

  bool operator==(const TransferProgress&) const = default;
};

// A transfer's progress callback. Called on the transfer's own task, synchronously.
using ProgressFn = std::function<void(TransferProgress)>;

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_TRANSFER_PROGRESS_H_
