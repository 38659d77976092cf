// The service's update status and the version it offers, as the service link carries them.
//
//   {"available":{"version":"2.1.0","date":"2024-03-07","notes":"Faster transfers.",
//                 "size":1048576,"manual":null,"page":"https://…"},
//    "checking":false,"checked_at":1709800000000,"downloaded":512,"installing":false,
//    "error":null}
//
// On reading, every member of both records may be absent and then takes its default: none
// for the optional ones, false, 0 or the empty text for the others. null stands for none
// where a member is optional ("available", "checked_at", "downloaded", "error", "manual")
// and is refused elsewhere. The array forms may leave trailing elements off.
#ifndef VQ_CORE_API_UPDATE_H_
#define VQ_CORE_API_UPDATE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"

namespace vq::api {

// A newer version on offer.
struct UpdateInfo {
  std::string version;
  std::string date;
  std::string notes;                  // lines separated by line feeds
  std::uint64_t size = 0;             // of the download, in the unit of `downloaded`
  std::optional<std::string> manual;  // set: the update is installed by hand, as it says
  std::string page;                   // web page of the release

  bool operator==(const UpdateInfo&) const = default;
};

// Where the service's check, download and installation stand; the empty status says that
// nothing is on offer and nothing runs.
struct UpdateStatus {
  std::optional<UpdateInfo> available;
  bool checking = false;
  std::optional<std::int64_t> checked_at;
  std::optional<std::uint64_t> downloaded;  // bytes of `available` downloaded so far
  bool installing = false;
  std::optional<std::string> error;  // the last failure of check, download or installation

  bool operator==(const UpdateStatus&) const = default;
};

template <class Fields>
void members(Fields& f, UpdateInfo& i) {
  f.defaulted("version", i.version)
      .defaulted("date", i.date)
      .defaulted("notes", i.notes)
      .defaulted("size", i.size)
      .defaulted("manual", i.manual)
      .defaulted("page", i.page);
}

template <class Fields>
void members(Fields& f, UpdateStatus& s) {
  f.defaulted("available", s.available)
      .defaulted("checking", s.checking)
      .defaulted("checked_at", s.checked_at)
      .defaulted("downloaded", s.downloaded)
      .defaulted("installing", s.installing)
      .defaulted("error", s.error);
}

Status read(const json::Value& v, UpdateInfo& out);
Status read(const json::Value& v, UpdateStatus& out);
void write(json::Writer& w, const UpdateInfo& i);
void write(json::Writer& w, const UpdateStatus& s);

}  // namespace vq::api

#endif  // VQ_CORE_API_UPDATE_H_
