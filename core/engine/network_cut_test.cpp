// A device whose network is cut without a word (no FIN, no RST: its frames are dropped on a
// LAN of network namespaces) while a chat message to it is on its way: both sides show it
// offline once the keep-alive span has passed, whether or not data was pending, and the
// message arrives once the network is back. Each device is a node on a thread of its own
// inside its host's namespace; the first test cuts the keep-alive span to seconds, the second
// holds the system to the real minute.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery/netns_lan.h"
#include "core/node/chat.h"
#include "core/node/test_engines.h"
#include "core/platform/test_dir.h"

namespace vq::engine {
namespace {

using discovery::testing::NetnsLan;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 47821;
// Far beyond every wait of the tuning below: reaching it means the awaited thing never came.
constexpr std::chrono::seconds kLimit{30};

// Every event one node published, for the test's thread to wait on.
class EventLog {
 public:
  using Found = std::function<bool(const std::vector<api::Event>&)>;

  void add(api::Event event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  // Waits until `found` holds of the events so far; false when kLimit passes first.
  bool wait_for(const Found& found) {
    return wait_until(found, std::chrono::steady_clock::now() + kLimit);
  }
  // Whether `found` holds of the events so far.
  bool holds(const Found& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    return found(events_);
  }
  // Waits until `found` holds of the events so far; false when `deadline` passes first.
  bool wait_until(const Found& found, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return found(events_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<api::Event> events_;
};

asio::awaitable<void> collect(async::Broadcast<api::Event>::Receiver receiver,
                              std::shared_ptr<EventLog> log) {
  for (;;) {
    auto received = co_await receiver.recv();
    if (std::holds_alternative<async::Closed>(received)) co_return;
    if (auto* event = std::get_if<api::Event>(&received)) log->add(std::move(*event));
  }
}

template <class T>
asio::awaitable<void> deliver(asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) {
  promise->set_value(co_await std::move(task));
}

template <class T>
T get_within_limit(std::future<T>& future, const std::string& what) {
  if (future.wait_for(kLimit) != std::future_status::ready) {
    throw std::runtime_error("never finished: " + what);
  }
  return future.get();
}

// One device of the LAN: a node whose every task runs on a thread inside the namespace `ns`,
// so that every socket it opens is there.
class LanDevice {
 public:
  LanDevice(NetnsLan& lan, std::string ns, const std::string& name, std::string address,
            node::Tuning tuning)
      : ns_(std::move(ns)), name_(name), address_(std::move(address)) {
    node::testing::prepare_data_dir(dir_.path(), name, kPort);
    thread_ = lan.run_in(ns_, [this] { return std::thread([this] { io_.run(); }); });
    node::NodeOptions options = node::testing::test_options(dir_.path());
    options.tuning = tuning;
    node::NodeHooks hooks;
    hooks.on_built = [log = events](node::Node& node) {
      async::spawn(node.executor, "test events", collect(node.events.subscribe(), log));
    };
    Result<std::shared_ptr<node::Node>> started = call([&] {
      Result<std::shared_ptr<node::Node>> node =
          node::Node::start(io_.get_executor(), blocking_, std::move(options), std::move(hooks));
      if (node.ok()) discovery_ = node::open_discovery(*node).events;
      return node;
    });
    if (!started.ok()) {
      stop_thread();
      throw std::runtime_error(started.status().to_string());
    }
    node_ = std::move(*started);
  }
  ~LanDevice() {
    run(node::testing::stop_node(node_));
    call([this] { node_.reset(); });
    stop_thread();
  }

  const std::string& ns() const { return ns_; }
  const std::string& name() const { return name_; }
  const std::string& id() const { return node_->identity.id; }

  // Tells the node, as a beacon would, that `other` is at its address now.
  void see(const LanDevice& other) {
    node::Sighting s;
    s.id = other.id();
    s.name = other.id();
    s.port = kPort;
    s.addr = asio::ip::make_address(other.address_);
    s.on_link = true;
    call([&] { discovery_->send(node::DiscoveryEvent{node::DiscoveryEvent::Seen{s}}); });
  }

  Result<storage::ChatEntry> say(const LanDevice& to, std::string text) {
    return run(node::send_message(node_, to.id(), std::move(text)));
  }

  // Whether any peers event after the first `from` events lists `other` as offline.
  static EventLog::Found ever_offline(const LanDevice& other, std::size_t from) {
    return [id = other.id(), from](const std::vector<api::Event>& events) {
      for (std::size_t i = from; i < events.size(); ++i) {
        const auto* peers = std::get_if<api::Event::Peers>(&events[i].value);
        if (peers == nullptr) continue;
        for (const api::PeerInfo& p : peers->peers) {
          if (p.id == id && !p.online) return true;
        }
      }
      return false;
    };
  }

  // Whether the last peers event after the first `from` events lists `other` as `online`.
  static EventLog::Found listed(const LanDevice& other, bool online, std::size_t from = 0) {
    return [id = other.id(), online, from](const std::vector<api::Event>& events) {
      for (std::size_t i = events.size(); i > from; --i) {
        const auto* peers = std::get_if<api::Event::Peers>(&events[i - 1].value);
        if (peers == nullptr) continue;
        for (const api::PeerInfo& p : peers->peers) {
          if (p.id == id) return p.online == online;
        }
        return false;
      }
      return false;
    };
  }

  const std::shared_ptr<EventLog> events = std::make_shared<EventLog>();

 private:
  // Runs `f` on the node's thread and returns what it returns.
  template <class F>
  auto call(F f) -> decltype(f()) {
    using T = decltype(f());
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(f));
    std::future<T> future = task->get_future();
    asio::post(io_, [task] { (*task)(); });
    return get_within_limit(future, "a call on " + ns_ + "'s thread");
  }
  // Runs `task` on the node's thread to its end.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    asio::co_spawn(io_, deliver(std::move(task), promise), asio::detached);
    return get_within_limit(future, "a task on " + ns_ + "'s thread");
  }
  void run(asio::awaitable<void> task) {
    auto finished = [](asio::awaitable<void> t) -> asio::awaitable<bool> {
      co_await std::move(t);
      co_return true;
    };
    run(finished(std::move(task)));
  }

  void stop_thread() {
    work_.reset();
    io_.stop();
    thread_.join();
    blocking_.join();
  }

  std::string ns_;
  std::string name_;
  std::string address_;
  platform::TestDir dir_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  asio::thread_pool blocking_{1};
  std::thread thread_;
  std::shared_ptr<node::Node> node_;
  std::optional<node::DiscoveryEvents::Sender> discovery_;
};

// Whether `mid` is among the delivered events.
EventLog::Found delivered(std::string mid) {
  return [mid = std::move(mid)](const std::vector<api::Event>& events) {
    for (const api::Event& e : events) {
      const auto* delivered = std::get_if<api::Event::Delivered>(&e.value);
      if (delivered != nullptr && delivered->mid == mid) return true;
    }
    return false;
  };
}

// Lets `a` and `b` find each other and waits for their session.
void meet(LanDevice& a, LanDevice& b) {
  a.see(b);
  b.see(a);
  ASSERT_TRUE(a.events->wait_for(LanDevice::listed(b, true)))
      << a.name() << " never met " << b.name();
  ASSERT_TRUE(b.events->wait_for(LanDevice::listed(a, true)))
      << b.name() << " never met " << a.name();
}

node::Tuning cut_tuning() {
  node::Tuning t = node::testing::fast_tuning();
  t.keep_alive = {1s, 1s, 2};  // a vanished device is given up after 3 s instead of 60
  return t;
}

TEST(NetworkCut, TheDeviceGoesOfflineAndTheMessageSentMeanwhileArrivesOnceItIsBack) {
  if (std::optional<std::string> why = NetnsLan::unavailable()) GTEST_SKIP() << *why;
  NetnsLan lan;
  LanDevice alpha(lan, lan.add_host({10, 77, 0, 1}), "alpha", "10.77.0.1", cut_tuning());
  LanDevice bravo(lan, lan.add_host({10, 77, 0, 2}), "bravo", "10.77.0.2", cut_tuning());
  meet(alpha, bravo);
  if (HasFatalFailure()) return;

  lan.cut(bravo.ns());
  std::size_t alpha_mark = alpha.events->size();
  std::size_t bravo_mark = bravo.events->size();
  // The session still looks alive: the message is queued on it and stays unacknowledged.
  Result<storage::ChatEntry> sent = alpha.say(bravo, "are you there?");
  ASSERT_TRUE(sent.ok()) << sent.status().to_string();
  EXPECT_TRUE(alpha.events->wait_for(LanDevice::listed(bravo, false, alpha_mark)))
      << "alpha, its message unacknowledged, never showed bravo offline";
  EXPECT_TRUE(bravo.events->wait_for(LanDevice::listed(alpha, false, bravo_mark)))
      << "bravo, with nothing to send, never showed alpha offline";

  lan.mend(bravo.ns());
  auto received = [&](const std::vector<api::Event>& events) {
    std::size_t n = 0;
    for (const api::Event& e : events) {
      const auto* entry = std::get_if<api::Event::Entry>(&e.value);
      if (entry != nullptr && entry->entry.mid == sent->mid) ++n;
    }
    return n;
  };
  ASSERT_TRUE(bravo.events->wait_for([&](const auto& events) { return received(events) > 0; }))
      << "bravo never got the message sent while it was cut off";
  EXPECT_TRUE(alpha.events->wait_for(delivered(sent->mid)))
      << "alpha never saw the message delivered";
  EXPECT_TRUE(bravo.events->wait_for([&](const auto& events) { return received(events) == 1; }))
      << "bravo recorded the message more than once";
}

// With the keep-alive the program runs with, a device cut off is shown offline within a minute
// of its last word, on both sides, whether a message to it was written at the cut or a while
// later. The kernel's user timeout alone does not do it: it counts from the message, not from
// the last word, and the kernel's retransmission timer may run twenty seconds past it. The
// margin leaves room for the peers event and a loaded machine; the minute is the kernel's
// timers and the session's watch.
constexpr std::chrono::seconds kOfflineWithin{65};
// How long after the cut the second message is written, while its device is still listed
// online, as a person would. Any pause from a few seconds to most of the minute shows the
// same: it is part of the scene, not a wait for anything.
constexpr std::chrono::seconds kWrittenLater{15};

TEST(NetworkCut, AVanishedDeviceShowsOfflineWithinAMinuteWithAMessagePending) {
  if (std::optional<std::string> why = NetnsLan::unavailable()) GTEST_SKIP() << *why;
  NetnsLan lan;
  const node::Tuning tuning = node::testing::fast_tuning();  // the real keep-alive
  LanDevice alpha(lan, lan.add_host({10, 77, 0, 1}), "alpha", "10.77.0.1", tuning);
  // Stays on the LAN, silent: its session must outlive the minute. It meets alpha first, so its
  // connection has been silent longest when the others are given up.
  LanDevice delta(lan, lan.add_host({10, 77, 0, 4}), "delta", "10.77.0.4", tuning);
  LanDevice bravo(lan, lan.add_host({10, 77, 0, 2}), "bravo", "10.77.0.2", tuning);
  LanDevice charlie(lan, lan.add_host({10, 77, 0, 3}), "charlie", "10.77.0.3", tuning);
  for (LanDevice* other : {&delta, &bravo, &charlie}) {
    meet(alpha, *other);
    if (HasFatalFailure()) return;
    // Its delivery means the device's system has acknowledged all alpha sent before, the
    // greeting too: after the cut, only what alpha writes then waits for an acknowledgement.
    Result<storage::ChatEntry> hello = alpha.say(*other, "hello");
    ASSERT_TRUE(hello.ok()) << hello.status().to_string();
    ASSERT_TRUE(alpha.events->wait_for(delivered(hello->mid)))
        << other->name() << " never acknowledged a message before the cut";
  }

  std::size_t alpha_mark = alpha.events->size();
  std::size_t bravo_mark = bravo.events->size();
  std::size_t charlie_mark = charlie.events->size();
  std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + kOfflineWithin;
  lan.cut(bravo.ns());
  lan.cut(charlie.ns());
  Result<storage::ChatEntry> at_cut = alpha.say(bravo, "are you there?");
  ASSERT_TRUE(at_cut.ok()) << at_cut.status().to_string();
  std::this_thread::sleep_for(kWrittenLater);
  Result<storage::ChatEntry> later = alpha.say(charlie, "still there?");
  ASSERT_TRUE(later.ok()) << later.status().to_string();

  EXPECT_TRUE(alpha.events->wait_until(LanDevice::listed(bravo, false, alpha_mark), deadline))
      << "alpha, its message written at the cut unacknowledged, did not show bravo offline in time";
  EXPECT_TRUE(alpha.events->wait_until(LanDevice::listed(charlie, false, alpha_mark), deadline))
      << "alpha, its message written later unacknowledged, did not show charlie offline in time";
  EXPECT_TRUE(bravo.events->wait_until(LanDevice::listed(alpha, false, bravo_mark), deadline))
      << "bravo, cut off, did not show alpha offline in time";
  EXPECT_TRUE(charlie.events->wait_until(LanDevice::listed(alpha, false, charlie_mark), deadline))
      << "charlie, cut off, did not show alpha offline in time";

  EXPECT_FALSE(alpha.events->holds(LanDevice::ever_offline(delta, alpha_mark)))
      << "alpha showed delta offline, which stayed on the LAN";
  Result<storage::ChatEntry> to_delta = alpha.say(delta, "and you?");
  ASSERT_TRUE(to_delta.ok()) << to_delta.status().to_string();
  EXPECT_TRUE(alpha.events->wait_for(delivered(to_delta->mid)))
      << "delta, which stayed on the LAN, never acknowledged a message";
}

}  // namespace
}  // namespace vq::engine
