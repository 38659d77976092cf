// The transfer rows and pending offers that clients follow, as the service link carries them.
//
// A TransferSnapshot is one row of the engine's transfer table; a PendingOffer is an incoming
// offer waiting for the user's answer. Both are objects of their members in declared order:
//
//   {"tid":"9f…","dir":"out","peer_id":"mfrg…","peer_name":"Ann","label":"2 files in photos",
//    "total_bytes":12,"done_bytes":7,"file_count":2,"files_done":1,
//    "current_file":"photos/b.jpg","bps":5120,"state":"active","error":null,
//    "paths":["/home/ann/photos"],"started_at":1709800000000}
//   {"tid":"9f…","peer_id":"mfrg…","peer_name":"Ann","label":"notes.txt","total_bytes":3,
//    "file_count":1}
//
// On reading, a row's "error" may be absent or null (none) and its "paths" absent (empty);
// every other member of both records is required. The array forms need every element: 15
// for a row, 6 for an offer.
#ifndef VQ_CORE_API_TRANSFER_H_
#define VQ_CORE_API_TRANSFER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/storage/chat_entry.h"

namespace vq::api {

// A row's state. The engine relies on the order: from kInterrupted on the rate stays 0, and
// kDone and the states after it are final.
enum class TransferState : std::uint8_t {
  kQueued,
  kConnecting,
  kWaiting,
  kActive,
  kInterrupted,
  kDone,
  kFailed,
  kRejected,
  kCanceled,
};
// Whether `state` is final: done, failed, rejected or canceled.
inline bool is_final(TransferState state) { return state >= TransferState::kDone; }

inline constexpr std::array<std::string_view, 9> kTransferStateWords = {
    "queued", "connecting", "waiting",  "active",  "interrupted",
    "done",   "failed",     "rejected", "canceled"};
constexpr std::span<const std::string_view> enum_words(TransferState) {
  return kTransferStateWords;
}

struct TransferSnapshot {
  std::string tid;
  storage::Direction dir = storage::Direction::kOut;
  std::string peer_id;
  std::string peer_name;  // the other device's label when the row was made
  std::string label;      // one-line description of what is sent
  std::uint64_t total_bytes = 0;
  std::uint64_t done_bytes = 0;
  std::uint32_t file_count = 0;
  std::uint32_t files_done = 0;
  std::string current_file;  // offered path of the file last started; empty when none
  std::uint64_t bps = 0;     // bytes per second
  TransferState state = TransferState::kQueued;
  std::optional<std::string> error;  // why the transfer was interrupted, failed, ...
  std::vector<std::string> paths;    // local paths of the top-level items
  std::int64_t started_at = 0;       // milliseconds since the Unix epoch

  bool operator==(const TransferSnapshot&) const = default;
};

struct PendingOffer {
  std::string tid;
  std::string peer_id;
  std::string peer_name;
  std::string label;
  std::uint64_t total_bytes = 0;
  std::uint32_t file_count = 0;

  bool operator==(const PendingOffer&) const = default;
};

template <class Fields>
void members(Fields& f, TransferSnapshot& t) {
  f.required("tid", t.tid)
      .required("dir", t.dir)
      .required("peer_id", t.peer_id)
      .required("peer_name", t.peer_name)
      .required("label", t.label)
      .required("total_bytes", t.total_bytes)
      .required("done_bytes", t.done_bytes)
      .required("file_count", t.file_count)
      .required("files_done", t.files_done)
      .required("current_file", t.current_file)
      .required("bps", t.bps)
      .required("state", t.state)
      .optional("error", t.error)
      .defaulted("paths", t.paths)
      .required("started_at", t.started_at);
}

template <class Fields>
void members(Fields& f, PendingOffer& o) {
  f.required("tid", o.tid)
      .required("peer_id", o.peer_id)
      .required("peer_name", o.peer_name)
      .required("label", o.label)
      .required("total_bytes", o.total_bytes)
      .required("file_count", o.file_count);
}

Status read(const json::Value& v, TransferSnapshot& out);
Status read(const json::Value& v, PendingOffer& out);
void write(json::Writer& w, const TransferSnapshot& t);
void write(json::Writer& w, const PendingOffer& o);

}  // namespace vq::api

#endif  // VQ_CORE_API_TRANSFER_H_
