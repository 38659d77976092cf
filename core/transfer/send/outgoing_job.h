// OutgoingJob: one queued send of files and folders to one device, and its outbox file.
//
// The outbox holds one file per job, "outbox/{tid}.json" in the data directory, from the send
// request until the job ends; the engine restores the jobs it finds there at start. The file
// is the job as pretty JSON, two blanks per level, keys in declared order, no line break after
// the closing brace:
//
//   {
//     "tid": "9f0c…",
//     "peer_id": "mfrggzdfmztwq2lknnwg23tpoa",
//     "peer_name": "Ann's phone",
//     "tops": [
//       {
//         "name": "photos",
//         "dir": true,
//         "abs": "/home/bo/photos"
//       }
//     ],
//     "files": [
//       {
//         "rel": "photos/a.jpg",
//         "abs": "/home/bo/photos/a.jpg",
//         "size": 5
//       }
//     ],
//     "dirs": [
//       "photos"
//     ],
//     "total": 5,
//     "label": "photos (1 file)",
//     "created": 1709800000000
//   }
//
// A file's index is its position in `files`; the transfer protocol names files by it.
#ifndef VQ_CORE_TRANSFER_SEND_OUTGOING_JOB_H_
#define VQ_CORE_TRANSFER_SEND_OUTGOING_JOB_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/wire/offer.h"

namespace vq::transfer {

// One top-level item of a selection.
struct ScannedTop {
  std::string name;  // the name it is offered under: its path's last component, as UTF-8
  bool dir = false;  // a folder rather than a single file
  std::string abs;   // its absolute path, as the file system spells it

  bool operator==(const ScannedTop&) const = default;
};

// One file of a selection.
struct ScannedFile {
  std::string rel;         // "/"-separated path below the selection, starting with a top's name
  std::string abs;         // its absolute path, as the file system spells it
  std::uint64_t size = 0;  // bytes when the selection was made; only these are ever sent

  bool operator==(const ScannedFile&) const = default;
};

struct OutgoingJob {
  std::string tid;        // transfer id; also the outbox file's name and the row's key
  std::string peer_id;    // the receiving device
  std::string peer_name;  // its label when the send was requested
  std::vector<ScannedTop> tops;
  std::vector<ScannedFile> files;  // in sending order
  std::vector<std::string> dirs;   // every folder, relative, each before what it holds
  std::uint64_t total = 0;         // sum of the files' sizes
  std::string label;               // one line for screens and the chat entry
  std::int64_t created = 0;        // milliseconds since the Unix epoch; a job gives up a day on

  bool operator==(const OutgoingJob&) const = default;
};

template <class Fields>
void members(Fields& f, ScannedTop& top) {
  f.required("name", top.name).required("dir", top.dir).required("abs", top.abs);
}

template <class Fields>
void members(Fields& f, ScannedFile& file) {
  f.required("rel", file.rel).required("abs", file.abs).required("size", file.size);
}

template <class Fields>
void members(Fields& f, OutgoingJob& job) {
  f.required("tid", job.tid)
      .required("peer_id", job.peer_id)
      .required("peer_name", job.peer_name)
      .required("tops", job.tops)
      .required("files", job.files)
      .required("dirs", job.dirs)
      .required("total", job.total)
      .required("label", job.label)
      .required("created", job.created);
}

// Each record is an object of its members, in any order, or an array of their values in
// declared order; unknown keys are skipped, a repeated key fails.
Status read(const json::Value& v, ScannedTop& out);
Status read(const json::Value& v, ScannedFile& out);
void write(json::Writer& w, const ScannedTop& top);
void write(json::Writer& w, const ScannedFile& file);

// The text of a job's outbox file (layout above). Fails with "path contains invalid UTF-8
// characters" when an absolute path is not UTF-8, since JSON cannot carry it.
Result<std::string> outgoing_job_json(const OutgoingJob& job);

// Reads an outbox file's text: one job, blanks around it allowed and nothing else. Fails with
// the JSON reader's error (missing, repeated or mistyped members, trailing text, nesting of
// 128 levels or more, ...).
Result<OutgoingJob> parse_outgoing_job(std::string_view text);

// The offer that announces `job` to its receiver: its tops, files, folders and total.
wire::Offer offer_of(const OutgoingJob& job);

// The tops of `tops` as an offer names them.
std::vector<wire::OfferTop> offer_tops(const std::vector<ScannedTop>& tops);

// The outbox file of job `tid`: "outbox/{tid}.json" below `data_dir`.
std::filesystem::path outbox_job_path(const std::filesystem::path& data_dir, std::string_view tid);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_SEND_OUTGOING_JOB_H_
