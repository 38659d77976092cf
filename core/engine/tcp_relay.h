// TcpRelay: a TCP relay on 127.0.0.1 for tests, standing between a dialling engine and the
// engine it dials. It forwards both directions of every connection unchanged and can break
// one connection part-way, as a network that fails in the middle of a transfer would.
//
//   TcpRelay relay(io, bravo.address());
//   relay.cut_next_after(1'000'000);   // the next connection breaks after 1 MB from its dialler
//   ... dial relay.address() ...
//
// Threads: the io_context's. For tests only.
#ifndef VQ_CORE_ENGINE_TCP_RELAY_H_
#define VQ_CORE_ENGINE_TCP_RELAY_H_

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <vector>

namespace vq::engine::testing {

class TcpRelay {
 public:
  // Listens at a free port, reached at 127.0.0.1, and relays each connection to `target`.
  TcpRelay(asio::io_context& io, asio::ip::tcp::endpoint target);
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

}  // namespace vq::engine::testing

#endif  // VQ_CORE_ENGINE_TCP_RELAY_H_
