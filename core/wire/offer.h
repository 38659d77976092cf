// The records of a file offer and its answer.
//
// An "offer" frame carries an Offer, its members beside the frame's tag:
//
//   {"t":"offer","tid":"…","tops":[{"name":"notes.txt","dir":false},{"name":"photos","dir":true}],
//    "files":[{"rel":"notes.txt","size":3},{"rel":"photos/2024/a.jpg","size":7}],
//    "dirs":["photos","photos/2024"],"total":10}
//
// A file's index is its position in `files`; resume points, the skip list and the per-file
// frames name files by it. An "accept" frame lists ResumePoint objects {"idx":0,"offset":5}.
//
// The readers check only the JSON form and the value types; the receiving side validates an
// offer (ids, list lengths, names, paths, sizes) before it uses one.
#ifndef VQ_CORE_WIRE_OFFER_H_
#define VQ_CORE_WIRE_OFFER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"

namespace vq::wire {

// One item the user chose to send.
struct OfferTop {
  std::string name;  // the item's own name, the last component of its path
  bool dir = false;  // a folder rather than a single file

  bool operator==(const OfferTop&) const = default;
};

// One file of an offer.
struct OfferFile {
  std::string rel;         // "/"-separated path, starting with its item's name
  std::uint64_t size = 0;  // bytes, when the send was queued

  bool operator==(const OfferFile&) const = default;
};

// A file the receiver already holds in part.
struct ResumePoint {
  std::uint32_t idx = 0;     // file index
  std::uint64_t offset = 0;  // bytes held, counted from the file's start

  bool operator==(const ResumePoint&) const = default;
};

struct Offer {
  std::string tid;                // transfer id
  std::vector<OfferTop> tops;     // in the order chosen
  std::vector<OfferFile> files;   // every file; a file's position is its index
  std::vector<std::string> dirs;  // every folder's relative path
  std::uint64_t total = 0;        // sum of the files' sizes

  bool operator==(const Offer&) const = default;
};

template <class Fields>
void members(Fields& f, OfferTop& top) {
  f.required("name", top.name).required("dir", top.dir);
}

template <class Fields>
void members(Fields& f, OfferFile& file) {
  f.required("rel", file.rel).required("size", file.size);
}

template <class Fields>
void members(Fields& f, ResumePoint& point) {
  f.required("idx", point.idx).required("offset", point.offset);
}

template <class Fields>
void members(Fields& f, Offer& offer) {
  f.required("tid", offer.tid)
      .required("tops", offer.tops)
      .required("files", offer.files)
      .required("dirs", offer.dirs)
      .required("total", offer.total);
}

// Each record is an object of its members in declared order, or on reading also an array of
// them ("struct OfferTop with 2 elements", ...); any other value fails with invalid type
// expecting "struct OfferTop", "struct OfferFile" or "struct ResumePoint".
Status read(const json::Value& v, OfferTop& out);
Status read(const json::Value& v, OfferFile& out);
Status read(const json::Value& v, ResumePoint& out);
void write(json::Writer& w, const OfferTop& top);
void write(json::Writer& w, const OfferFile& file);
void write(json::Writer& w, const ResumePoint& point);

// Appends the five members of `offer`, in declared order, to the frame object open in `w`.
void write_offer_json(json::Writer& w, const Offer& offer);

// Reads an Offer from the body of an offer frame ("struct Offer with 5 elements" in the
// array form). Fails with the first problem in reading order.
Result<Offer> parse_offer_json(const json::Tagged& body);

}  // namespace vq::wire

#endif  // VQ_CORE_WIRE_OFFER_H_
