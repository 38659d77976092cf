// What keeps one browser upload session from being worn down or its path guessed:
//
// - ConnectionGate caps the connections open at once, in all and per client address, so a
//   device that opens connections and sends nothing cannot take the server from the others.
//   A browser opens at most six per server; the page sends two files at a time.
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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vq::web {

inline constexpr std::size_t kMaxConnections = 128;
inline constexpr std::size_t kMaxConnectionsPerAddress = 16;
inline constexpr int kWrongPathBurst = 10;
inline constexpr std::chrono::seconds kWrongPathInterval{6};
inline constexpr std::size_t kMaxThrottledAddresses = 1024;

class ConnectionGate {
  struct Counts;

 public:
  // One admitted connection; it counts until this value dies. Move-only.
  class Admission {
   public:
    Admission(Admission&&) noexcept = default;
    Admission& operator=(Admission&&) noexcept = default;
    ~Admission();

   private:
    friend class ConnectionGate;
    Admission(std::shared_ptr<Counts> counts, std::string address)
        : counts_(std::move(counts)), address_(std::move(address)) {}
    std::shared_ptr<Counts> counts_;  // null once moved from
    std::string address_;
  };

  ConnectionGate();

  // An admission for a new connection from `address`, or none when kMaxConnections are open,
  // or kMaxConnectionsPerAddress from that address.
  std::optional<Admission> admit(std::string address);

 private:
  struct Counts {
    std::size_t total = 0;
    std::map<std::string, std::size_t, std::less<>> by_address;
  };
  std::shared_ptr<Counts> counts_;  // shared with the admissions, which may outlive the gate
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
  // intervals ahead.
  std::map<std::string, Clock::time_point, std::less<>> clear_at_;
};

}  // namespace vq::web

#endif  // VQ_CORE_WEB_CLIENT_LIMITS_H_
