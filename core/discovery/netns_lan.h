// NetnsLan: a small LAN of Linux network namespaces for the tests of discovery, so that no
// beacon or mDNS packet of a test ever leaves through this computer's own interfaces.
//
// A hub namespace holds a bridge per subnet; each host is a namespace of its own whose eth0 (a
// veth pair) is a port of its subnet's bridge, with an address in that subnet and a default
// route through eth0. The LAN starts with the subnet 10.77.0.0/24; a test may add others
// (10.77.n.0/24), which a router joins: a namespace with an address ending in .254 on each
// subnet that forwards between them, so that each host reaches the other subnets through it
// while its broadcasts and multicasts stay on its own. Names carry this process's id
// ("vqdisc-{pid}-{n}-..."), so test runs beside each other never meet, and the destructor deletes
// every namespace it made, killing what runs inside first; namespaces left by a run that died are
// deleted by the next run. A step that fails throws std::runtime_error saying what failed and why,
// having deleted what it made (GoogleTest fails the test with that text). For tests only; needs
// root.
//
//   if (std::optional<std::string> why = NetnsLan::unavailable()) GTEST_SKIP() << *why;
//   NetnsLan lan;
//   std::string a = lan.add_host({10, 77, 0, 1});
//   lan.add_subnet(1);
//   std::string b = lan.add_host({10, 77, 1, 2});                   // reaches a through the router
//   auto mdns = lan.run_in(a, [] { return MdnsThread::start(); });   // sockets made in `a`
//   std::unique_ptr<NetnsProcess> p = lan.spawn(a, {"/usr/bin/python3", "x.py"}, env, log);
#ifndef VQ_CORE_DISCOVERY_NETNS_LAN_H_
#define VQ_CORE_DISCOVERY_NETNS_LAN_H_

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/fd.h"

namespace vq::discovery::testing {

// A program started inside a host's namespace. Its standard output is read line by line here;
// its standard error goes to a file. It is killed with this process, and by the destructor.
class NetnsProcess {
 public:
  NetnsProcess(pid_t pid, platform::Fd out) : pid_(pid), out_(std::move(out)) {}
  ~NetnsProcess();
  NetnsProcess(const NetnsProcess&) = delete;
  NetnsProcess& operator=(const NetnsProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output for which `match` holds, reading past the others;
  // nullopt when the output ends or `limit` passes first.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit);
  // The lines read so far, for a failure's message.
  const std::vector<std::string>& lines() const { return lines_; }
  void send_signal(int signal) const;
  // Waits for the end: the exit code, or 128 + the signal that ended it.
  int wait();

 private:
  pid_t pid_;
  platform::Fd out_;
  std::string pending_;
  std::vector<std::string> lines_;
  std::optional<int> code_;
};

class NetnsLan {
 public:
  // Why such a LAN cannot be made on this computer (not root, no `ip`, or a hub and a host
  // made and deleted as a trial failed, or the host could not forward as the router does, with
  // the reason), or nothing when it can. Also deletes what runs that died left behind.
  static std::optional<std::string> unavailable();

  // Makes the hub. REQUIRES: !unavailable().
  NetnsLan();
  ~NetnsLan();
  NetnsLan(const NetnsLan&) = delete;
  NetnsLan& operator=(const NetnsLan&) = delete;

  // Adds the subnet 10.77.`n`.0/24 (n from 1 to 253) on a bridge of its own, and joins it to the
  // others through the router (made with the first subnet added), at 10.77.`n`.254. Every host,
  // added before or after, reaches it through the router.
  void add_subnet(std::uint8_t n);

  // Adds a host at `address` and returns its namespace's name. The address is in 10.77.0.0/24
  // or a subnet added, and ends in 1 to 253. With `multicast` false its eth0 cannot multicast,
  // so mDNS does not run there.
  std::string add_host(std::array<std::uint8_t, 4> address, bool multicast = true);

  // Cuts `host` off the LAN without a word, as a network that fails beyond the device's own
  // cable does: the hub drops every frame to and from it, while its eth0 stays up and no
  // connection of it is closed or reset. mend() joins it again.
  void cut(const std::string& host);
  void mend(const std::string& host);

  // Starts `argv` (argv[0] a path) in `host` with exactly the environment `env`, standard
  // error into the file `log`.
  std::unique_ptr<NetnsProcess> spawn(const std::string& host, const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env,
                                      const std::filesystem::path& log);

  // Runs `f` on a thread of its own that has entered `host`'s namespace, and returns what it
  // returns. The sockets it opens, and the threads it starts, stay in that namespace.
  template <class F>
  auto run_in(const std::string& host, F f) -> decltype(f()) {
    std::optional<decltype(f())> result;
    std::optional<std::string> failed;
    std::thread t([&] {
      failed = enter(host);
      if (!failed) result.emplace(f());
    });
    t.join();
    if (failed) throw std::runtime_error(*failed);
    return std::move(*result);
  }

 private:
  // Lets `host`'s port of the hub's bridge pass frames, or holds it disabled.
  void set_forwarding(const std::string& host, bool forwarding);
  // Moves the calling thread into `host`'s namespace; why not, when it cannot.
  static std::optional<std::string> enter(const std::string& host);
  // Lets the namespace `ns` forward IPv4 packets between its interfaces; why not, when it
  // cannot.
  static std::optional<std::string> switch_on_forwarding(const std::string& ns);

  // Routes `host`, on the subnet `own`, to the subnet `other` through the router.
  void route(const std::string& host, std::uint8_t own, std::uint8_t other);

  std::string prefix_;
  std::vector<std::string> namespaces_;         // the hub first
  std::map<std::string, std::string> ports_;    // each host's port of its subnet's bridge
  std::map<std::string, std::uint8_t> subnet_;  // each host's subnet: the third address byte
  std::vector<std::uint8_t> subnets_{0};        // the third address byte of each subnet
  std::optional<std::string> router_;           // once a second subnet is added
  int hosts_ = 0;
};

}  // namespace vq::discovery::testing

#endif  // VQ_CORE_DISCOVERY_NETNS_LAN_H_
