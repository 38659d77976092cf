// Sockets and address texts of the node: listeners and dialling sockets that child processes
// do not inherit, and the text forms of addresses that records and keys use.
#ifndef VQ_CORE_NODE_SOCKETS_H_
#define VQ_CORE_NODE_SOCKETS_H_

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace vq::node {

// A TCP listener on 0.0.0.0 and `port` (0: any free port), close-on-exec, with address reuse
// so that a restarted engine gets its port back at once. Fails with the system's error of the
// socket, bind or listen call.
Result<asio::ip::tcp::acceptor> bind_listener(const asio::any_io_executor& executor,
                                              std::uint16_t port);

// An unconnected TCP socket for `protocol`, close-on-exec from the start. Fails with the
// system's error.
Result<asio::ip::tcp::socket> open_tcp_socket(const asio::any_io_executor& executor,
                                              asio::ip::tcp protocol);

// The first IPv4 address the system resolver gives for `host`, with `port`; nothing when it
// gives none or fails. Blocks: run it on the blocking pool.
std::optional<asio::ip::tcp::endpoint> resolve_ipv4(const std::string& host, std::uint16_t port);

// A literal IPv4 or IPv6 address (no zone, no brackets, no surrounding blanks); nothing for
// any other text, host names included.
std::optional<asio::ip::address> parse_ip(std::string_view text);

// An IPv4 address and port "192.168.1.255:47820", or a bracketed IPv6 address and port
// "[fe80::1]:47820"; nothing for anything else (host names, a missing port, blanks).
std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text);

// An address as records keep it: dotted decimal for IPv4, the usual colon form for IPv6,
// never with a zone.
std::string ip_text(const asio::ip::address& address);

// An address and port as one text: "10.0.0.5:47821", "[fe80::1]:47821".
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_SOCKETS_H_
