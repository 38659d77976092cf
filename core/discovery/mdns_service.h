// ServiceRecord: one DNS-SD service that the responder publishes (RFC 6763): an instance of a
// service type, the host that offers it, its port and its TXT properties. The addresses are
// not part of it: the responder publishes on each interface that interface's own addresses.
#ifndef VQ_CORE_DISCOVERY_MDNS_SERVICE_H_
#define VQ_CORE_DISCOVERY_MDNS_SERVICE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/discovery/dns_message.h"
#include "core/discovery/dns_name.h"

namespace vq::discovery {

// A TXT record longer than this may not fit one packet beside the other records (RFC 6763
// section 6.2).
inline constexpr std::size_t kMaxTxtBytes = 1300;

struct ServiceRecord {
  DnsName type;          // "_parcelwick2._tcp.local."
  std::string instance;  // the instance label: "office_pc-mz4q7d2a"
  DnsName host;          // "vq-mz4q....local."
  std::uint16_t port = 0;
  TxtData txt;
};

// The service's full name: the instance label followed by the type.
DnsName service_name(const ServiceRecord& record);
// Its text form, "office_pc-mz4q7d2a._parcelwick2._tcp.local.".
std::string full_name(const ServiceRecord& record);

// Builds and checks a record. Fails with:
// - "bad service type `{}`": not "_name._tcp" or "_name._udp" and a domain;
// - "bad host name `{}`: {}": no valid name of two labels or more;
// - "instance name `{}` is empty or longer than 63 bytes";
// - "service name `{}` is longer than 255 bytes";
// - the TXT property errors of txt_from_map, or "TXT record is longer than 1300 bytes".
Result<ServiceRecord> make_service_record(std::string_view type, std::string instance,
                                          std::string_view host, std::uint16_t port,
                                          const std::map<std::string, std::string>& properties);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_MDNS_SERVICE_H_
