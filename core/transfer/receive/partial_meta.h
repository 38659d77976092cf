// PartialMeta: the resume record "meta.json" of one partial download, written when a fresh
// download is accepted and read back when the same sender offers the same transfer again.
//
//   {
//     "tid": "9f…",
//     "sender_id": "mfrg…",
//     "files": [
//       [
//         "photos/a.jpg",
//         52345
//       ]
//     ],
//     "tops": [
//       [
//         "photos",
//         "laptop__2024-03-07__photos"
//       ]
//     ],
//     "created": 1709800000000
//   }
//
// Written pretty (two blanks per level, nothing after the last "}"). Read strictly: exactly
// one JSON value; an object holding each of the five keys once, in any order, other keys
// skipped, or an array of exactly the five values in that order; `files` elements are
// [string, unsigned integer] pairs and `tops` elements [string, string] pairs.
//
// The record comes from disk and is no more trusted than the network: its local names are
// checked before they are used as paths (offered_path.h, is_plain_name).
#ifndef VQ_CORE_TRANSFER_RECEIVE_PARTIAL_META_H_
#define VQ_CORE_TRANSFER_RECEIVE_PARTIAL_META_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace vq::transfer {

// One offered file: its path as offered and its size.
struct PartialFile {
  std::string rel;
  std::uint64_t size = 0;
  bool operator==(const PartialFile&) const = default;
};

// One top-level item: the offered name and the local name it is saved under.
struct PartialTop {
  std::string offered;
  std::string local;
  bool operator==(const PartialTop&) const = default;
};

struct PartialMeta {
  std::string tid;
  std::string sender_id;           // the full device id of the sender
  std::vector<PartialFile> files;  // in offer order
  std::vector<PartialTop> tops;    // in no particular order
  std::int64_t created = 0;        // milliseconds since the Unix epoch of the first attempt
  bool operator==(const PartialMeta&) const = default;
};

// The list readers: an array whose every element is an array of exactly two values of the
// element's types. Fail with the reader's "invalid type: {}, expected {}", "invalid value:
// {}, expected {}" or "invalid length {}, expected a tuple of size 2"; `out` is unchanged.
Status read_partial_files(const json::Value& v, std::vector<PartialFile>& out);
Status read_partial_tops(const json::Value& v, std::vector<PartialTop>& out);
// The same, found by the record reader.
Status read(const json::Value& v, std::vector<PartialFile>& out);
Status read(const json::Value& v, std::vector<PartialTop>& out);
void write(json::Writer& w, const PartialFile& file);
void write(json::Writer& w, const PartialTop& top);

// The pretty text of `meta`. Pure.
std::string partial_meta_text(const PartialMeta& meta);

// Reads a record from the whole of `text` by the rules above. Fails with the JSON reader's
// errors, "missing field `{}`", "duplicate field `{}`", or a value's error. Pure.
Result<PartialMeta> parse_partial_meta(std::string_view text);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_PARTIAL_META_H_
