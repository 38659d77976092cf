/*
 * Builds and checks ServiceRecord values. make_service_record parses the type and the host, then
 * checks the instance label, the whole service name and the TXT properties in that order, and
 * returns the first failure as an error. service_name and full_name join the instance label to the
 * type.
 */
#include "core/discovery/mdns_service.h"

#include <utility>

#include "core/discovery/txt_properties.h"

namespace vq::discovery {
namespace {

// Needs three labels or more: a first label of at least two bytes starting with '_', then _tcp or
// _udp in any case. For example, _ipp._tcp.local. passes and _tcp.local. fails.
bool is_service_type(const DnsName& type) {
  return type.labels.size() >= 3 && type.labels[0].size() >= 2 && type.labels[0][0] == '_' &&
         (equal_ignoring_case(type.labels[1], "_tcp") ||
          equal_ignoring_case(type.labels[1], "_udp"));
}

}  // namespace

DnsName service_name(const ServiceRecord& record) {
  return child_name(record.instance, record.type);
}

std::string full_name(const ServiceRecord& record) { return name_text(service_name(record)); }

Result<ServiceRecord> make_service_record(std::string_view type, std::string instance,
                                          std::string_view host, std::uint16_t port,
                                          const std::map<std::string, std::string>& properties) {
  ServiceRecord r;
  Result<DnsName> type_name = name_from_text(type);
  if (!type_name.ok() || !is_service_type(*type_name)) {
    return Status::error("bad service type `" + std::string(type) + "`");
  }
  r.type = *std::move(type_name);
  Result<DnsName> host_name = name_from_text(host);
  if (!host_name.ok()) {
    return Status::error("bad host name `" + std::string(host) +
                         "`: " + host_name.status().to_string());
  }
  // A name that parses but has one label, such as "pc.", is refused.
  if (host_name->labels.size() < 2) {
    return Status::error("bad host name `" + std::string(host) + "`: a single label");
  }
  r.host = *std::move(host_name);
  if (instance.empty() || instance.size() > kMaxLabelBytes) {
    return Status::error("instance name `" + instance + "` is empty or longer than 63 bytes");
  }
  r.instance = std::move(instance);
  // The length check runs only once the instance is set, since the full name needs both the
  // instance and the type.
  if (!is_valid_name(service_name(r))) {
    return Status::error("service name `" + full_name(r) + "` is longer than 255 bytes");
  }
  r.port = port;
  Result<TxtData> txt = txt_from_map(properties);
  if (!txt.ok()) return txt.status();
  if (rdata_bytes(*txt).size() > kMaxTxtBytes) {
    return Status::error("TXT record is longer than 1300 bytes");
  }
  r.txt = *std::move(txt);
  return r;
}

}  // namespace vq::discovery
