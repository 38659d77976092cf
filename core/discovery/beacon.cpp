#include "core/discovery/beacon.h"

#include "core/json/parse.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/wire/fields.h"

namespace vq::discovery {

// Found by the record reader through the Beacon argument, so outside the unnamed namespace.
template <class Fields>
void members(Fields& f, Beacon& b) {
  f.required("vq", b.vq)
      .required("id", b.id)
      .required("name", b.name)
      .required("tech", b.tech)
      .required("os", b.os)
      .required("dev", b.dev)
      .required("port", b.port)
      .required("ver", b.ver)
      .defaulted("hi", b.hi)
      .defaulted("bye", b.bye);
}

namespace {

// The device kind of a beacon is the word alone: the one-key object form that other records
// take is refused. REQUIRES: `v` read as a Beacon.
bool dev_is_word(const json::Value& v) {
  constexpr std::size_t kDevIndex = 5;
  return v.is_object() ? v.find("dev")->is_string() : v.as_array()[kDevIndex].is_string();
}

}  // namespace

std::string write_beacon(const node::Announcement& announcement, bool hello, bool goodbye) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  json::field(w, "vq", kBeaconVersion);
  json::field(w, "id", announcement.id);
  json::field(w, "name", announcement.name);
  json::field(w, "tech", announcement.tech);
  json::field(w, "os", announcement.os);
  wire::write_dev_field(w, announcement.dev);
  wire::write_port_field(w, announcement.port);
  json::field(w, "ver", announcement.ver);
  if (hello) json::field(w, "hi", true);
  if (goodbye) json::field(w, "bye", true);
  w.end_object();
  return out;
}

std::optional<Beacon> parse_beacon(std::string_view datagram) {
  Result<json::Value> value = json::parse(datagram);
  if (!value.ok()) return std::nullopt;
  Beacon b;
  if (!json::read_record(*value, "struct Beacon", b).ok() || !dev_is_word(*value)) {
    return std::nullopt;
  }
  return b;
}

bool is_acceptable(const Beacon& beacon, std::string_view own_id) {
  return beacon.vq == kBeaconVersion && !beacon.id.empty() &&
         beacon.id.size() <= kMaxDeviceIdBytes && beacon.id != own_id;
}

}  // namespace vq::discovery
