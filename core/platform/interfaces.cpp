#include "core/platform/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vq::platform {
namespace {

Ipv4Bytes bytes_of(const sockaddr* sa) {
  Ipv4Bytes out{};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  std::memcpy(out.data(), &in->sin_addr.s_addr, out.size());
  return out;
}

struct FreeIfaddrs {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

}  // namespace

Result<std::vector<InterfaceAddress>> ipv4_interfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return Status::os(errno).wrap("could not list the interfaces");
  std::unique_ptr<ifaddrs, FreeIfaddrs> list(raw);
  std::vector<InterfaceAddress> found;
  for (const ifaddrs* i = list.get(); i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress& a = found.emplace_back();
    a.name = i->ifa_name != nullptr ? i->ifa_name : "";
    a.address = bytes_of(i->ifa_addr);
    if ((i->ifa_flags & IFF_BROADCAST) != 0 && i->ifa_broadaddr != nullptr &&
        i->ifa_broadaddr->sa_family == AF_INET) {
      a.broadcast = bytes_of(i->ifa_broadaddr);
    }
  }
  return found;
}

}  // namespace vq::platform
