// TransferOutcome: how one side of a file transfer ended.
//
// A transfer side never raises an error to its caller: every way it can end is one of these.
// Only kInterrupted is worth another attempt: the connection or the peer stopped working, and
// nothing says the transfer cannot succeed later. The job task and the connection task turn
// the other kinds into the transfer's final state.
#ifndef VQ_CORE_TRANSFER_OUTCOME_H_
#define VQ_CORE_TRANSFER_OUTCOME_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vq::transfer {

struct TransferOutcome {
  enum class Kind : std::uint8_t {
    kDone,         // every file arrived and was verified
    kInterrupted,  // `text`: why the connection or the peer stopped working
    kFailed,       // `text`: why the transfer cannot succeed as offered
    kRejected,     // `text`: the receiver's reason for declining
    kCanceled,     // `text`: who canceled, in the words of the side that did
  };

  Kind kind = Kind::kDone;
  std::string text;  // empty for kDone
  // kDone on the receiving side: where the top-level items were saved, in offer order.
  std::vector<std::string> paths;

  static TransferOutcome done(std::vector<std::string> paths = {}) {
    return {Kind::kDone, {}, std::move(paths)};
  }
  static TransferOutcome interrupted(std::string text) {
    return {Kind::kInterrupted, std::move(text), {}};
  }
  static TransferOutcome failed(std::string text) { return {Kind::kFailed, std::move(text), {}}; }
  static TransferOutcome rejected(std::string reason) {
    return {Kind::kRejected, std::move(reason), {}};
  }
  static TransferOutcome canceled(std::string reason) {
    return {Kind::kCanceled, std::move(reason), {}};
  }

  bool operator==(const TransferOutcome&) const = default;
};

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_OUTCOME_H_
