/*
 * Turns browse events into discovery events. sighting_of checks a resolved record's TXT proto and
 * id and picks its first address outside loopback. BrowseReports remembers the id each full name
 * was reported with, so a later removal can name it. mdns_browse_task feeds every event from the
 * browse channel through one BrowseReports and forwards what comes out.
 */
#include "core/discovery/mdns_browse_task.h"

#include <asio/ip/address_v4.hpp>
#include <utility>

#include "core/base/decimal.h"
#include "core/discovery/beacon.h"
#include "core/discovery/txt_properties.h"
#include "core/platform/utf8.h"
#include "core/wire/device_kind.h"

namespace vq::discovery {
namespace {

// The text of TXT property `key`: empty when it has no value or its value is not UTF-8;
// nothing when it is absent.
std::optional<std::string> text(const TxtProperties& txt, std::string_view key) {
  std::optional<std::string> value = find_property(txt, key);
  // A value that is present but not UTF-8 becomes empty rather than absent, so the key still
  // counts as present.
  if (value && !platform::is_valid_utf8(*value)) value->clear();
  return value;
}

std::optional<node::Sighting> sighting_of(const BrowseEvent::Resolved& r) {
  std::optional<std::string> proto = text(r.txt, "proto");
  // UINT32_MAX is the bound given to parse_decimal; any text that does not read as 2 under it
  // drops the record.
  if (!proto || parse_decimal(*proto, UINT32_MAX) != 2) return std::nullopt;
  std::optional<std::string> id = text(r.txt, "id");
  // An empty id, including one the UTF-8 rule emptied, is refused.
  if (!id || id->empty() || id->size() > kMaxDeviceIdBytes) return std::nullopt;
  node::Sighting s;
  s.id = std::move(*id);
  s.name = text(r.txt, "dn").value_or("");
  s.tech = text(r.txt, "tech").value_or("");
  s.os = text(r.txt, "os").value_or("");
  s.ver = text(r.txt, "ver").value_or("");
  Result<wire::DeviceKind> dev = wire::device_kind_from_str(text(r.txt, "dev").value_or(""));
  // An absent or unknown dev falls back to computer.
  s.dev = dev.ok() ? *dev : wire::DeviceKind::kComputer;
  s.port = r.port;
  s.via_mdns = true;
  // The browser takes only addresses on the link their record came by.
  s.on_link = true;
  for (const Ipv4Address& a : r.addresses) {
    if (a[0] == 127) continue;
    s.addr = asio::ip::address_v4(a);
    return s;
  }
  return std::nullopt;
}

}  // namespace

std::optional<node::DiscoveryEvent> BrowseReports::report(const BrowseEvent& event) {
  if (const auto* removed = std::get_if<BrowseEvent::Removed>(&event.value)) {
    auto it = ids_.find(removed->full_name);
    // A name never reported, or already reported lost, gives nothing, so each Lost goes out once.
    if (it == ids_.end()) return std::nullopt;
    node::DiscoveryEvent lost{node::DiscoveryEvent::Lost{std::move(it->second)}};
    ids_.erase(it);
    return lost;
  }
  const auto& resolved = std::get<BrowseEvent::Resolved>(event.value);
  std::optional<node::Sighting> s = sighting_of(resolved);
  // A sighting of this device's own id is dropped and never remembered.
  if (!s || s->id == own_id_) return std::nullopt;
  auto it = ids_.find(resolved.full_name);
  // Only a new name counts against the cap; a name already held is updated even at the cap.
  if (it == ids_.end() && ids_.size() >= kMaxNames) return std::nullopt;
  // A name that resolves again is overwritten with its latest id, and Seen is sent again each
  // time.
  ids_[resolved.full_name] = s->id;
  return node::DiscoveryEvent{node::DiscoveryEvent::Seen{*std::move(s)}};
}

asio::awaitable<void> mdns_browse_task(std::string own_id, BrowseEvents::Receiver browse,
                                       node::DiscoveryEvents::Sender events) {
  BrowseReports reports(std::move(own_id));
  // recv yields nothing once the channel closes, which ends the task.
  while (std::optional<BrowseEvent> e = co_await browse.recv()) {
    // The engine may be gone already; the event is dropped then.
    if (std::optional<node::DiscoveryEvent> out = reports.report(*e)) events.send(*std::move(out));
  }
}

}  // namespace vq::discovery
