// MdnsBackend: the node's hold on mDNS (node::MdnsDiscovery): the responder and the DNS-SD
// record of this device, registered again after every change of its names and withdrawn at
// shutdown.
//
// The record: instance "{tech}-{first 8 bytes of the id}" of "_parcelwick2._tcp.local." on
// host "vq-{id}.local.", port the node's TCP port, and seven TXT properties: id, dn (display
// name), tech, os, dev ("computer" or "phone"), ver and proto ("2"). The responder publishes
// the addresses of the interfaces it serves, each on its own interface.
//
// Threads: mdns_register() and announce() on the node's thread (they only send commands);
// shutdown() blocks and runs on the blocking pool. Never two at once: the node hands the
// object from one to the other under its discovery lock.
#ifndef VQ_CORE_DISCOVERY_MDNS_BACKEND_H_
#define VQ_CORE_DISCOVERY_MDNS_BACKEND_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/discovery/mdns_service.h"
#include "core/discovery/mdns_thread.h"
#include "core/node/discovery.h"

namespace vq::discovery {

inline constexpr std::string_view kServiceType = "_parcelwick2._tcp.local.";

// The DNS-SD record of the device `a` describes; fails with the responder's checks of names
// and TXT sizes (make_service_record).
Result<ServiceRecord> own_service_record(const node::Announcement& a);

class MdnsBackend final : public node::MdnsDiscovery {
 public:
  // Holds `responder`; no record is registered yet. shutdown() waits at most `stop_limit` for
  // the responder to withdraw the record.
  MdnsBackend(std::unique_ptr<Responder> responder, std::chrono::milliseconds stop_limit);

  // Registers the record again when `a.port` is not 0, the old one withdrawn first; errors
  // are dropped.
  void announce(const node::Announcement& a) override;
  // Withdraws the record (waiting for the responder's answer at most the stop limit), then
  // tells the responder to exit, without waiting for it.
  void shutdown() override;

  Responder& responder() { return *responder_; }
  // The full name of the last record built; nothing before the first or after shutdown.
  const std::optional<std::string>& registered_name() const { return registered_; }

 private:
  friend Status mdns_register(MdnsBackend& mdns, const node::Announcement& a);

  std::unique_ptr<Responder> responder_;
  std::chrono::milliseconds stop_limit_;
  std::optional<std::string> registered_;
};

// Withdraws the record registered before, if any, and registers the one of `a`; waits for no
// answer. Fails with the record's checks (nothing is remembered then) or with "the mDNS
// responder has stopped" (the name stays remembered, so shutdown withdraws it).
Status mdns_register(MdnsBackend& mdns, const node::Announcement& a);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_MDNS_BACKEND_H_
