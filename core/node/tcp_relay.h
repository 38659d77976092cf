// TcpRelay: a TCP relay on 127.0.0.1 for tests, standing between a dialling device and the
// engine it dials. It forwards both directions of every connection, can hold every byte back
// a while, as a slow link does, and can break one connection part-way, as a network that fails
// in the middle of a transfer would.
//
//   TcpRelay relay(io, bravo.address());
//   relay.cut_next_after(1'000'000);   // the next connection breaks after 1 MB from its dialler
//   ... dial relay.address() ...
//
//   TcpRelay slow(io, bravo.address(), {.delay = 600ms, .from = address});  // 1.2 s round trips
//
// Threads: the io_context's. For tests only.
#ifndef VQ_CORE_NODE_TCP_RELAY_H_
#define VQ_CORE_NODE_TCP_RELAY_H_

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vq::node::testing {

// How a relay passes its connections on.
struct RelayLink {
  // Every byte, either way, is passed on this long after it came, in the order it came; the
  // end of a direction too. The connection to the target is made at once.
  std::chrono::milliseconds delay{0};
  // The address the relay's connections to the target come from; the system's choice if none.
  std::optional<asio::ip::address> from;
};

class TcpRelay {
 public:
  // Listens at a free port, reached at 127.0.0.1, and relays each connection to `target` as
  // `link` says.
  TcpRelay(asio::io_context& io, asio::ip::tcp::endpoint target, RelayLink link = {});
  // Stops accepting and closes every relayed connection.
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  asio::ip::tcp::endpoint address() const;

  // The next connection accepted is cut once `bytes` of its dialler's data have been passed
  // on: the relay ends both directions there, as a broken network would, and swallows what
  // the dialler still sends until it closes.
  void cut_next_after(std::uint64_t bytes);

  // Bytes passed on from the dialler of each connection so far, in the order they came.
  std::vector<std::uint64_t> forwarded() const;

  // The relay's state, shared with the tasks that serve its connections.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vq::node::testing

#endif  // VQ_CORE_NODE_TCP_RELAY_H_
