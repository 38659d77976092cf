// What keeps one browser upload session from being worn down or its path guessed:
//
// - ConnectionGate caps the connections open at once, in all and per client address. A
//   browser opens at most six per server; the page sends two files at a time. A connection
//   is idle until its request head is in; idle ones cost nothing to open (no token is needed),
//   so a newcomer is never refused for them: when a cap is reached, the oldest idle
//   connection of the newcomer's address (at its own cap), else of the address holding the
//   most connections, is closed to make room. Only connections that are all busy (pages
//   being written, uploads) refuse a newcomer. With the server's short limits on a head,
//   idle connections that a device opens over and over cannot deny a browser either.
// - WrongPathThrottle counts, per client address, requests for a path that looks like a page
//   token but is not this session's. Past a burst of kWrongPathBurst, one more is allowed every
//   kWrongPathInterval, and meanwhile every request from that address is refused, the right
//   path included: without that, the 31^5 tokens could be tried one after another. Other
//   wrong paths (a browser's /favicon.ico) cannot be a guess and are not counted. Each address
//   costs a small entry; at most kMaxThrottledAddresses are kept, the least burdened going
//   first.
//
// Addresses are the text forms of IP addresses. Pure, single-threaded: both live on the
// engine's thread, one of each per session.
#ifndef VQ_CORE_WEB_CLIENT_LIMITS_H_
#define VQ_CORE_WEB_CLIENT_LIMITS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/cancel_token.h"
#include "core/node/bounded_waits.h"

namespace vq::web {

inline constexpr std::size_t kMaxConnections = 128;
inline constexpr std::size_t kMaxConnectionsPerAddress = 16;
inline constexpr int kWrongPathBurst = 10;
inline constexpr std::chrono::seconds kWrongPathInterval{6};
inline constexpr std::size_t kMaxThrottledAddresses = 1024;

class ConnectionGate {
  struct State;

 public:
  // One admitted connection; it counts until this value dies or the gate closes it to make
  // room. Move-only.
  class Admission {
   public:
    Admission(Admission&&) noexcept = default;
    Admission& operator=(Admission&&) noexcept = default;
    ~Admission();

    // Cancelled when the gate closes the connection to make room.
    const async::CancelToken& closing() const { return closing_; }

    // The connection's head is in: from now on it is never closed for a newcomer. False when
    // the gate closed it already; its place is gone and it should end at once.
    bool mark_busy();

   private:
    friend class ConnectionGate;
    Admission(std::shared_ptr<State> state, std::uint64_t id, async::CancelToken closing)
        : state_(std::move(state)), id_(id), closing_(std::move(closing)) {}
    std::shared_ptr<State> state_;  // null once moved from
    std::uint64_t id_ = 0;
    async::CancelToken closing_;
  };

  ConnectionGate();

  // An admission for a new connection from `address`, which stays idle until mark_busy;
  // `close` becomes its closing().
  // When `address` holds kMaxConnectionsPerAddress, its oldest idle connection is closed to
  // make room; else when kMaxConnections are open, the oldest idle connection of the address
  // holding the most that have an idle one. Closing cancels that connection's `close` and
  // frees its place at once. None, closing nothing, when no idle connection is in the way.
  std::optional<Admission> admit(std::string address, async::CancelToken close);

 private:
  struct Open {
    std::string address;
    bool idle = true;
    async::CancelToken close;
  };
  struct State {
    std::map<std::uint64_t, Open> open;                          // by admission, oldest first
    std::map<std::string, std::size_t, std::less<>> by_address;  // counts of `open`
    std::uint64_t next_id = 0;

    void release(std::map<std::uint64_t, Open>::iterator it);
    // Closes the oldest idle connection of the address with the most open (of `address`
    // only, when given); false when there is none.
    bool close_idle(std::optional<std::string_view> address);
  };
  std::shared_ptr<State> state_;  // shared with the admissions, which may outlive the gate
};

class WrongPathThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether requests from `address` are refused at `now`.
  bool refuses(std::string_view address, Clock::time_point now) const;

  // Counts a request from `address` for the wrong path `path` (the target without its query).
  // Only paths whose first segment has a token's length count.
  void note_wrong_path(const std::string& address, std::string_view path, Clock::time_point now);

 private:
  // When the address's count will have drained to nothing: each wrong path adds one
  // interval to it, and an address is refused while it lies more than kWrongPathBurst - 1
  // intervals ahead. Of kMaxThrottledAddresses, the one that drains first goes.
  node::BoundedWaits clear_at_{kMaxThrottledAddresses};
};

}  // namespace vq::web

#endif  // VQ_CORE_WEB_CLIENT_LIMITS_H_
