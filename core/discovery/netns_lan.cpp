#include "core/discovery/netns_lan.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/platform/process.h"

namespace vq::discovery::testing {
namespace {

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kBridge = "/usr/sbin/bridge";
constexpr const char* kNetnsDir = "/run/netns";
constexpr const char* kPrefix = "vqdisc-";

// Runs `command`, which may be a list of commands, through the shell; when it fails, the
// command and what it wrote (both streams of every step), or its exit code when it wrote
// nothing.
std::optional<std::string> shell(const std::string& command) {
  Result<platform::CapturedRun> run = platform::run_captured(
      "/bin/sh", {"-c", "exec 2>&1; " + command}, 1 << 16, std::chrono::seconds(20));
  if (!run.ok()) return run.status().to_string();
  if (run->code == 0) return std::nullopt;
  std::string out = run->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return command + ": " + (out.empty() ? "exit code " + std::to_string(run->code) : out);
}

// Kills what runs inside `ns` and deletes it.
void delete_namespace(const std::string& ns) {
  shell(std::string(kIp) + " netns pids " + ns + " | xargs -r kill -9");
  shell(std::string(kIp) + " netns del " + ns);
}

// Deletes the namespaces of earlier runs whose process is gone.
void delete_leftovers() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kNetnsDir, ec)) {
    std::string name = entry.path().filename();
    if (!name.starts_with(kPrefix)) continue;
    pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + std::strlen(kPrefix)));
    if (pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
    delete_namespace(name);
  }
}

std::string dotted(const std::array<std::uint8_t, 4>& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// The subnet whose third address byte is `n`, with `last` as the fourth: "10.77.1.0/24".
std::string subnet_text(std::uint8_t n, std::uint8_t last = 0) {
  return dotted({10, 77, n, last}) + (last == 0 ? "/24" : "");
}

// The bridge of the subnet whose third address byte is `n`.
std::string bridge_of(std::uint8_t n) { return "br" + std::to_string(n); }

// Makes the bridge of the subnet `n` in `hub`; why not, when it cannot.
std::optional<std::string> make_bridge(const std::string& hub, std::uint8_t n) {
  std::string in_hub = std::string(kIp) + " -n " + hub + " ";
  return shell(in_hub + "link add " + bridge_of(n) + " type bridge && " + in_hub + "link set " +
               bridge_of(n) + " up");
}

// Makes the namespace `hub` with the bridge of the first subnet; why not, when it cannot.
std::optional<std::string> make_hub(const std::string& hub) {
  std::optional<std::string> failed = shell(std::string(kIp) + " netns add " + hub);
  return failed ? failed : make_bridge(hub, 0);
}

// Makes the namespace `host`, its eth0 joined to the bridge of its subnet in `hub` by the port
// `port`, at `address`; why not, when it cannot.
std::optional<std::string> make_host(const std::string& hub, const std::string& host,
                                     const std::string& port, std::array<std::uint8_t, 4> address,
                                     bool multicast) {
  std::string ip = kIp;
  std::string in_host = ip + " -n " + host + " ";
  std::string in_hub = ip + " -n " + hub + " ";
  return shell(ip + " netns add " + host + " && " + in_host + "link set lo up && " + in_hub +
               "link add " + port + " type veth peer name eth0 netns " + host + " && " + in_hub +
               "link set " + port + " master " + bridge_of(address[2]) + " up && " + in_host +
               "addr add " + dotted(address) + "/24 dev eth0 && " + in_host + "link set eth0 " +
               (multicast ? "" : "multicast off ") + "up && " + in_host +
               "route add default dev eth0");
}

// Joins `router` to the bridge of the subnet `n` in `hub` by its interface "eth{n}", at the
// subnet's address .254; why not, when it cannot.
std::optional<std::string> make_router_leg(const std::string& hub, const std::string& router,
                                           std::uint8_t n) {
  std::string ip = kIp;
  std::string in_hub = ip + " -n " + hub + " ";
  std::string in_router = ip + " -n " + router + " ";
  std::string port = "r" + std::to_string(n);
  std::string leg = "eth" + std::to_string(n);
  return shell(in_hub + "link add " + port + " type veth peer name " + leg + " netns " + router +
               " && " + in_hub + "link set " + port + " master " + bridge_of(n) + " up && " +
               in_router + "addr add " + subnet_text(n, 254) + "/24 dev " + leg + " && " +
               in_router + "link set " + leg + " up");
}

int code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

NetnsProcess::~NetnsProcess() {
  if (!code_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void NetnsProcess::send_signal(int signal) const {
  if (!code_) ::kill(pid_, signal);
}

int NetnsProcess::wait() {
  if (!code_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    code_ = code_of(status);
  }
  return *code_;
}

std::optional<std::string> NetnsProcess::wait_for_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::size_t end = pending_.find('\n');
    while (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      lines_.push_back(line);
      if (match(line)) return line;
      end = pending_.find('\n');
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_.get(), POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> NetnsLan::unavailable() {
  if (::geteuid() != 0) return "network namespaces need root";
  if (::access(kIp, X_OK) != 0) return std::string(kIp) + " is missing (iproute2)";
  delete_leftovers();
  // A hub and a host, made as the fixture makes them: a machine may make a namespace yet not
  // enter one (in a chroot, `ip -n` cannot make / a slave mount where / is no mount point).
  std::string hub = kPrefix + std::to_string(::getpid()) + "-probe-hub";
  std::string host = kPrefix + std::to_string(::getpid()) + "-probe-h1";
  std::optional<std::string> failed = make_hub(hub);
  if (!failed) failed = make_host(hub, host, "v1", {10, 77, 0, 1}, true);
  // And the router's one setting beyond those (/proc/sys may be read-only).
  if (!failed) failed = switch_on_forwarding(host);
  delete_namespace(host);
  delete_namespace(hub);
  if (failed) return "cannot build a LAN of network namespaces here: " + *failed;
  return std::nullopt;
}

NetnsLan::NetnsLan() {
  static std::atomic<int> made{0};
  prefix_ = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(made++) + "-";
  std::string hub = prefix_ + "hub";
  if (std::optional<std::string> failed = make_hub(hub)) {
    delete_namespace(hub);
    throw std::runtime_error("could not make the hub: " + *failed);
  }
  namespaces_.push_back(hub);
}

NetnsLan::~NetnsLan() {
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) delete_namespace(*it);
}

void NetnsLan::add_subnet(std::uint8_t n) {
  const std::string what = "could not add the subnet " + subnet_text(n) + ": ";
  if (n < 1 || n > 253 || std::find(subnets_.begin(), subnets_.end(), n) != subnets_.end()) {
    throw std::runtime_error(what + "it is out of range or made already");
  }
  const std::string hub = namespaces_.front();  // a copy: the router joins the list below
  std::optional<std::string> failed = make_bridge(hub, n);
  if (!failed && !router_) {
    std::string router = prefix_ + "router";
    namespaces_.push_back(router);
    failed = shell(std::string(kIp) + " netns add " + router + " && " + kIp + " -n " + router +
                   " link set lo up");
    if (!failed) failed = switch_on_forwarding(router);
    if (!failed) failed = make_router_leg(hub, router, 0);
    if (!failed) router_ = router;
  }
  if (!failed) failed = make_router_leg(hub, *router_, n);
  if (failed) throw std::runtime_error(what + *failed);
  subnets_.push_back(n);
  for (const auto& [host, own] : subnet_) route(host, own, n);
}

std::string NetnsLan::add_host(std::array<std::uint8_t, 4> address, bool multicast) {
  if (address[0] != 10 || address[1] != 77 || address[3] < 1 || address[3] > 253 ||
      std::find(subnets_.begin(), subnets_.end(), address[2]) == subnets_.end()) {
    throw std::runtime_error("could not add a host at " + dotted(address) +
                             ": no subnet of the LAN has it");
  }
  ++hosts_;
  std::string host = prefix_ + "h" + std::to_string(hosts_);
  std::string port = "v" + std::to_string(hosts_);
  namespaces_.push_back(host);
  if (std::optional<std::string> failed =
          make_host(namespaces_.front(), host, port, address, multicast)) {
    throw std::runtime_error("could not add a host: " + *failed);
  }
  ports_[host] = port;
  if (router_) {
    for (std::uint8_t other : subnets_) {
      if (other != address[2]) route(host, address[2], other);
    }
  }
  subnet_[host] = address[2];
  return host;
}

void NetnsLan::route(const std::string& host, std::uint8_t own, std::uint8_t other) {
  if (std::optional<std::string> failed =
          shell(std::string(kIp) + " -n " + host + " route add " + subnet_text(other) + " via " +
                subnet_text(own, 254))) {
    throw std::runtime_error("could not route " + host + " to " + subnet_text(other) + ": " +
                             *failed);
  }
}

void NetnsLan::cut(const std::string& host) { set_forwarding(host, false); }

void NetnsLan::mend(const std::string& host) { set_forwarding(host, true); }

void NetnsLan::set_forwarding(const std::string& host, bool forwarding) {
  // A disabled port of the bridge passes no frame either way; with the spanning tree off,
  // forwarding (3) is the other state a port holds.
  std::string command = std::string(kBridge) + " -n " + namespaces_.front() + " link set dev " +
                        ports_.at(host) + " state " + (forwarding ? "3" : "0");
  if (std::optional<std::string> failed = shell(command)) {
    throw std::runtime_error(std::string(forwarding ? "could not mend " : "could not cut ") + host +
                             ": " + *failed);
  }
}

std::optional<std::string> NetnsLan::enter(const std::string& host) {
  std::string path = std::string(kNetnsDir) + "/" + host;
  platform::Fd ns(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!ns.valid() || ::setns(ns.get(), CLONE_NEWNET) != 0) {
    return "could not enter " + host + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

std::optional<std::string> NetnsLan::switch_on_forwarding(const std::string& ns) {
  std::optional<std::string> failed;
  // The sysctl files under /proc/sys/net are those of the namespace of the thread that opens
  // them.
  std::thread t([&] {
    failed = enter(ns);
    if (failed) return;
    platform::Fd file(::open("/proc/sys/net/ipv4/ip_forward", O_WRONLY | O_CLOEXEC));
    if (!file.valid() || ::write(file.get(), "1\n", 2) != 2) {
      failed = std::string("could not switch on forwarding in ") + ns + ": " + std::strerror(errno);
    }
  });
  t.join();
  return failed;
}

std::unique_ptr<NetnsProcess> NetnsLan::spawn(const std::string& host,
                                              const std::vector<std::string>& argv,
                                              const std::vector<std::string>& env,
                                              const std::filesystem::path& log) {
  std::string path = std::string(kNetnsDir) + "/" + host;
  platform::Fd ns(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  platform::Fd err(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  platform::Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int pipe_fds[2];
  if (!ns.valid() || !err.valid() || !in.valid() || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("could not prepare " + argv[0] + ": " + std::strerror(errno));
  }
  platform::Fd out_read(pipe_fds[0]);
  platform::Fd out_write(pipe_fds[1]);
  // Everything the child needs is made before the fork: it may only make system calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setns(ns.get(), CLONE_NEWNET) != 0) ::_exit(126);
    // Dies with the test run, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    ::dup2(in.get(), 0);
    ::dup2(out_write.get(), 1);
    ::dup2(err.get(), 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) throw std::runtime_error(std::string("could not fork: ") + std::strerror(errno));
  return std::make_unique<NetnsProcess>(pid, std::move(out_read));
}

}  // namespace vq::discovery::testing
