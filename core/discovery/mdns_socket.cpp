/*
 * Wraps the UDP socket that carries mDNS. open sets the socket options; join and leave add and
 * drop group membership by interface index. receive reports each datagram's interface, source and
 * whether it was sent to the group, and send makes each packet leave by the interface it names.
 * mdns_interfaces turns the platform's address list into one entry per usable interface index.
 */
#include "core/discovery/mdns_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/discovery/udp_socket.h"

namespace vq::discovery {
namespace {

// Copies the bytes in their written order, which is the network byte order that s_addr holds.
in_addr address_of(const Ipv4Address& a) {
  in_addr out{};
  std::memcpy(&out.s_addr, a.data(), a.size());
  return out;
}

// A message header over one buffer, a peer's address and room for one IP_PKTINFO.
msghdr message_over(sockaddr_in& peer, iovec& io, std::span<char> control) {
  msghdr message{};
  message.msg_name = &peer;
  message.msg_namelen = sizeof peer;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  return message;
}

// Membership is chosen by interface index in ip_mreqn, with no local address given.
Status membership(int fd, int option, int index) {
  ip_mreqn request{};
  request.imr_multiaddr = address_of(kMdnsGroup);
  request.imr_ifindex = index;
  if (::setsockopt(fd, IPPROTO_IP, option, &request, sizeof request) != 0) {
    return Status::os(errno);
  }
  return Status();
}

}  // namespace

std::vector<MdnsInterface> mdns_interfaces(
    const std::vector<platform::InterfaceAddress>& addresses) {
  std::vector<MdnsInterface> found;
  for (const platform::InterfaceAddress& a : addresses) {
    // An address counts only if its interface is up, multicast-capable, not loopback and has a
    // positive index. Several addresses of one interface merge into one entry.
    if (!a.up || !a.multicast || a.loopback || a.index <= 0) continue;
    auto it = std::find_if(found.begin(), found.end(),
                           [&a](const MdnsInterface& i) { return i.index == a.index; });
    if (it == found.end()) {
      // The subnets are looked up once, when an index is first seen.
      found.push_back(MdnsInterface{a.index, a.name, {}, subnets_of(addresses, a.index)});
      it = found.end() - 1;
    }
    // The same address listed twice is kept once.
    if (std::find(it->addresses.begin(), it->addresses.end(), a.address) == it->addresses.end()) {
      it->addresses.push_back(a.address);
    }
  }
  return found;
}

Result<MdnsSocket> MdnsSocket::open(std::uint16_t port) {
  // Shared with the computer's other responders; told where each datagram arrived; TTL 255 on
  // every packet, the unicast answers to legacy resolvers too, as receivers check.
  Result<platform::Fd> fd = open_udp_socket(port, {{SOL_SOCKET, SO_REUSEADDR, 1},
                                                   {SOL_SOCKET, SO_REUSEPORT, 1},
                                                   {IPPROTO_IP, IP_PKTINFO, 1},
                                                   {IPPROTO_IP, IP_MULTICAST_TTL, 255},
                                                   {IPPROTO_IP, IP_MULTICAST_LOOP, 1},
                                                   {IPPROTO_IP, IP_TTL, 255}});
  if (!fd.ok()) return fd.status().wrap("could not open the mDNS socket");
  return MdnsSocket(*std::move(fd));
}

Status MdnsSocket::join(int index) {
  Status joined = membership(fd_.get(), IP_ADD_MEMBERSHIP, index);
  // Already a member: an interface that came back with another address, say.
  if (!joined.ok() && joined.os_error() == EADDRINUSE) return Status();
  return joined;
}

Status MdnsSocket::leave(int index) { return membership(fd_.get(), IP_DROP_MEMBERSHIP, index); }

Result<std::optional<Received>> MdnsSocket::receive(std::vector<std::uint8_t>& buffer) {
  for (;;) {
    // Grown back on each pass, because a previous read shrank the buffer to that datagram's size.
    buffer.resize(kMaxMdnsMessage);
    Result<std::optional<Arrival>> got = receive_datagram(fd_.get(), buffer);
    if (!got.ok()) return got.status();
    if (!*got) return std::optional<Received>();
    const Arrival& arrival = **got;
    // The reported size is more than the buffer could hold, so the message is incomplete; it is
    // skipped and the next datagram read.
    if (arrival.size > buffer.size()) continue;
    buffer.resize(arrival.size);
    Received from;
    from.interface = arrival.interface;
    from.source = Ipv4Endpoint{arrival.source, arrival.source_port};
    // Tells multicast arrivals from datagrams addressed to this host directly.
    from.to_group = arrival.destination == kMdnsGroup;
    return std::optional<Received>(from);
  }
}

Status MdnsSocket::send(const OutgoingPacket& packet) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // With no unicast target, the packet goes to the mDNS group on the mDNS port.
  Ipv4Endpoint target = packet.unicast.value_or(Ipv4Endpoint{kMdnsGroup, kMdnsPort});
  to.sin_port = htons(target.port);
  to.sin_addr = address_of(target.address);
  iovec io{const_cast<std::uint8_t*>(packet.bytes.data()), packet.bytes.size()};
  // The interface to leave by, for multicast and unicast alike.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message = message_over(to, io, control);
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // Only the interface index is set; the rest of the struct stays zero.
  info.ipi_ifindex = packet.interface;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  for (;;) {
    // Retries only when interrupted; any other error is returned as is.
    if (::sendmsg(fd_.get(), &message, MSG_NOSIGNAL) >= 0) return Status();
    if (errno != EINTR) return Status::os(errno);
  }
}

}  // namespace vq::discovery
