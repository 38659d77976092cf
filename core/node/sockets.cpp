/*
 * Opens sockets whose descriptors carry close-on-exec before Asio adopts them, resolves host names
 * to IPv4 through getaddrinfo, and parses and prints address texts. Listeners and dialling sockets
 * both start from cloexec_socket and hand the descriptor to an Asio object with assign, closing it
 * themselves if assign fails. The parsers go through parse_ip and parse_port, which refuse zones,
 * signs, blanks and ports above 65535. ip_text and endpoint_text write the forms that
 * parse_socket_address reads back.
 */
#include "core/node/sockets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/base/status.h"
#include "core/secure/peer_socket.h"

namespace vq::node {
namespace {

// A socket descriptor that children do not inherit; Asio opens its own without the flag.
Result<int> cloexec_socket(int family) {
  // SOCK_CLOEXEC sets the flag in the same call, so no exec can run between creating the
  // descriptor and flagging it.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Status::os(errno);
  return fd;
}

std::optional<std::uint16_t> parse_port(std::string_view digits) {
  // Five digits at most keeps from_chars well inside `unsigned`. from_chars itself takes no
  // leading '+' or blank, so "+80" and " 80" fail.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text. The range check refuses values such as "65536", which
  // parses fine but is no port.
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<asio::ip::tcp::acceptor> bind_listener(const asio::any_io_executor& executor,
                                              std::uint16_t port) {
  Result<int> fd = cloexec_socket(AF_INET);
  if (!fd.ok()) return fd.status();
  asio::ip::tcp::acceptor acceptor(executor);
  std::error_code ec;
  // Until assign succeeds the acceptor does not own the descriptor, so a failure must close it
  // here. From then on the acceptor closes it.
  acceptor.assign(asio::ip::tcp::v4(), *fd, ec);
  if (ec) {
    ::close(*fd);
    return secure::status_of(ec);
  }
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  // Each step runs only if the one before succeeded, so `ec` ends up holding the first error among
  // set_option, bind and listen.
  if (!ec) acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return secure::status_of(ec);
  return acceptor;
}

Result<asio::ip::tcp::socket> open_tcp_socket(const asio::any_io_executor& executor,
                                              asio::ip::tcp protocol) {
  Result<int> fd = cloexec_socket(protocol.family());
  if (!fd.ok()) return fd.status();
  asio::ip::tcp::socket socket(executor);
  std::error_code ec;
  socket.assign(protocol, *fd, ec);
  if (ec) {
    ::close(*fd);
    return secure::status_of(ec);
  }
  return socket;
}

std::optional<asio::ip::tcp::endpoint> resolve_ipv4(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service is passed, so the port plays no part in resolution and is attached afterwards.
  // freeaddrinfo is reached only on success.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::optional<asio::ip::tcp::endpoint> first;
  for (addrinfo* a = found; a != nullptr && !first; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    // s_addr is in network byte order; ntohl gives the host-order integer that address_v4 is built
    // from.
    first = asio::ip::tcp::endpoint(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)), port);
  }
  ::freeaddrinfo(found);
  return first;
}

std::optional<asio::ip::address> parse_ip(std::string_view text) {
  // Asio accepts "fe80::1%eth0"; a zone is no part of an address a record keeps.
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  asio::ip::address address = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view host;
  std::string_view port;
  // Brackets mean IPv6. The text is split at the first "]:", so "[fe80::1]" with no port fails,
  // and a bracketed IPv4 address fails the is_v6 check.
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    std::optional<asio::ip::address> address = parse_ip(host);
    std::optional<std::uint16_t> number = parse_port(port);
    if (!address || !address->is_v6() || !number) return std::nullopt;
    return asio::ip::udp::endpoint(*address, *number);
  }
  // Without brackets the first colon splits host from port. "fe80::1:47820" thus gives host
  // "fe80", which parse_ip refuses, so only IPv4 passes here.
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  std::optional<asio::ip::address> address = parse_ip(host);
  std::optional<std::uint16_t> number = parse_port(port);
  if (!address || !address->is_v4() || !number) return std::nullopt;
  return asio::ip::udp::endpoint(*address, *number);
}

std::string ip_text(const asio::ip::address& address) {
  // Rebuilding the address from its bytes drops any scope id, so a scoped fe80::1 prints with no
  // zone.
  if (address.is_v6()) return asio::ip::address_v6(address.to_v6().to_bytes()).to_string();
  return address.to_string();
}

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
  std::string host = ip_text(endpoint.address());
  // IPv6 hosts are bracketed so that the port's colon stays distinct from the address's own
  // colons.
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace vq::node
