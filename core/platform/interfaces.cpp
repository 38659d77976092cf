/*
 * Lists the IPv4 addresses of the network interfaces from getifaddrs and finds the local address
 * the kernel picks for an outbound route. ipv4_interfaces() walks the list once, skipping entries
 * without an IPv4 address, and fills one InterfaceAddress per entry through bytes_of().
 * route_source_ipv4() uses a throwaway UDP socket owned by Fd.
 */
#include "core/platform/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/platform/fd.h"

namespace vq::platform {
namespace {

Ipv4Bytes bytes_of(const sockaddr* sa) {
  Ipv4Bytes out{};
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  // s_addr is already in network order, so copying its four bytes gives Ipv4Bytes directly; each
  // caller checks for AF_INET first.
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
  // The deleter frees the list on every path out of the function.
  std::unique_ptr<ifaddrs, FreeIfaddrs> list(raw);
  std::vector<InterfaceAddress> found;
  for (const ifaddrs* i = list.get(); i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress& a = found.emplace_back();
    a.name = i->ifa_name != nullptr ? i->ifa_name : "";
    // if_nametoindex gives 0 when the name no longer maps to an interface.
    a.index = i->ifa_name != nullptr ? static_cast<int>(::if_nametoindex(i->ifa_name)) : 0;
    a.address = bytes_of(i->ifa_addr);
    // The system keeps a prefix length and builds the mask from it, so the mask is contiguous.
    if (i->ifa_netmask != nullptr && i->ifa_netmask->sa_family == AF_INET) {
      const auto* mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
      a.prefix = std::popcount(ntohl(mask->sin_addr.s_addr));
    }
    a.up = (i->ifa_flags & IFF_UP) != 0 && (i->ifa_flags & IFF_RUNNING) != 0;
    a.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    if ((i->ifa_flags & IFF_BROADCAST) != 0 && i->ifa_broadaddr != nullptr &&
        i->ifa_broadaddr->sa_family == AF_INET) {
      a.broadcast = bytes_of(i->ifa_broadaddr);
    }
  }
  return found;
}

std::optional<Ipv4Bytes> route_source_ipv4() {
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return std::nullopt;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  remote.sin_addr.s_addr = htonl(0x01010101);  // 1.1.1.1
  // connect on a UDP socket fails when the system has no route to the address, which ends here
  // with nothing.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    return std::nullopt;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin_family != AF_INET || local.sin_addr.s_addr == htonl(INADDR_ANY)) {
    return std::nullopt;
  }
  return bytes_of(reinterpret_cast<const sockaddr*>(&local));
}

}  // namespace vq::platform
