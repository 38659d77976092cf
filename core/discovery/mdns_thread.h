// MdnsThread: the mDNS responder and browser running on a thread of their own, reached only
// through commands. This is the platform component that discovery drives: register and
// unregister DNS-SD services, browse service types, exit.
//
// The thread owns the socket (mdns_socket.h) and the state machines (mdns.h). It waits in
// poll(2) for a datagram, a command, a change of the interfaces (a netlink notice), or the
// machines' next timer; it serves every up, multicast, non-loopback IPv4 interface, each
// with its own addresses, joining and leaving them as they come and go.
//
// Answers come back through callbacks, which run on the mDNS thread: they must be quick and
// must not call this object (hand their work to another thread, as RemoteSender does). Every
// callback given must be callable.
//
// Threads: the public functions may be called from any thread; destroying the object exits
// the thread (sending the goodbyes still owed) and joins it.
#ifndef VQ_CORE_DISCOVERY_MDNS_THREAD_H_
#define VQ_CORE_DISCOVERY_MDNS_THREAD_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "core/base/result.h"
#include "core/discovery/mdns_browser.h"
#include "core/discovery/mdns_service.h"
#include "core/discovery/mdns_socket.h"
#include "core/platform/fd.h"

namespace vq::discovery {

// The commands of the mDNS responder, as the engine gives them (MdnsThread; a fake in tests).
// Each returns false, and runs no callback, when the responder has ended: the command was not
// taken. Callbacks may run on another thread.
class Responder {
 public:
  using Done = std::function<void(Status)>;
  using OnEvent = std::function<void(BrowseEvent)>;
  using OnEnd = std::function<void()>;

  virtual ~Responder() = default;
  // Publishes `record` under its key full_name(record); `done` gets the outcome.
  virtual bool register_service(ServiceRecord record, Done done) = 0;
  // Withdraws the service of `key` with a goodbye; `done` gets the outcome.
  virtual bool unregister(std::string key, Done done) = 0;
  // Browses `type`: `on_event` gets each resolved and removed service, `on_end` runs once when
  // the responder ends.
  virtual bool browse(DnsName type, OnEvent on_event, OnEnd on_end) = 0;
  // Withdraws every service (goodbyes), ends the responder, then runs `done`.
  virtual bool exit(OnEnd done) = 0;
};

class MdnsThread final : public Responder {
 public:
  // Opens the socket and starts the thread. `port` is 5353 but for tests. Fails with "could
  // not open the mDNS socket: {}", or the error of the thread's other resources.
  static Result<std::unique_ptr<MdnsThread>> start(std::uint16_t port = kMdnsPort);
  ~MdnsThread();
  MdnsThread(const MdnsThread&) = delete;
  MdnsThread& operator=(const MdnsThread&) = delete;

  // The Responder's commands. Outcomes: "service `{}` is already registered", "no service `{}`
  // is registered", and "the mDNS responder has stopped" for a command taken as the thread
  // was ending.
  bool register_service(ServiceRecord record, Done done) override;
  bool unregister(std::string key, Done done) override;
  bool browse(DnsName type, OnEvent on_event, OnEnd on_end) override;
  bool exit(OnEnd done) override;

 private:
  struct Register {
    ServiceRecord record;
    Done done;
  };
  struct Unregister {
    std::string key;
    Done done;
  };
  struct Browse {
    DnsName type;
    OnEvent on_event;
    OnEnd on_end;
  };
  struct Exit {
    OnEnd done;
  };
  using Command = std::variant<Register, Unregister, Browse, Exit>;

  MdnsThread(MdnsSocket socket, platform::Fd wake, platform::Fd netlink);
  bool post(Command command);
  void run();

  MdnsSocket socket_;
  platform::Fd wake_;     // an eventfd: commands are waiting
  platform::Fd netlink_;  // address and link changes; may be closed when unavailable
  std::mutex mutex_;
  std::deque<Command> commands_;  // under mutex_
  bool ended_ = false;            // under mutex_: no command is taken any more
  std::thread thread_;
};

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_MDNS_THREAD_H_
