// Engines for tests: several nodes on one io_context over 127.0.0.1, each in a temporary
// data directory of its own, with discovery off and every timeout shortened. For tests only.
//
//   TestEngines t;
//   TestEngine& a = t.add("alpha");
//   TestEngine& b = t.add("bravo");
//   t.connect(a, b);                       // a dials b; waits for both sessions
//   t.run_until([&] { return ...; });
#ifndef VQ_CORE_NODE_TEST_ENGINES_H_
#define VQ_CORE_NODE_TEST_ENGINES_H_

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/event.h"
#include "core/async/test_support.h"
#include "core/base/result.h"
#include "core/node/node.h"
#include "core/platform/test_dir.h"

namespace vq::node::testing {

// Every wait of the engine cut to what a loopback test needs; freshness stays long, since
// tests feed sightings by hand.
Tuning fast_tuning();

// The options of a test engine: operating system "linux", discovery off, listening, locked,
// persisting, fast_tuning().
NodeOptions test_options(const std::filesystem::path& data_dir);

// Prepares a data directory as a first start would, with the display name `name` and the TCP
// port `tcp_port` (0: any free port) in its settings.
void prepare_data_dir(const std::filesystem::path& data_dir, const std::string& name,
                      std::uint16_t tcp_port);

// One engine: its folder, its node, and every event it published from its start on.
struct TestEngine {
  platform::TestDir dir;
  std::shared_ptr<Node> node;
  std::shared_ptr<std::vector<api::Event>> events = std::make_shared<std::vector<api::Event>>();
  // Feeds the engine's device-update loop, as discovery would.
  std::optional<DiscoveryEvents::Sender> discovery;
  // What a layer above the node made around it (TestLayer), if the engines carry one.
  std::shared_ptr<void> wings;

  const std::string& id() const { return node->identity.id; }
  asio::ip::tcp::endpoint address() const;
  // The events of one kind, in publication order.
  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> found;
    for (const api::Event& e : *events) {
      if (const E* v = std::get_if<E>(&e.value)) found.push_back(*v);
    }
    return found;
  }
  bool online(const std::string& id) const;
  // Tells the engine, as a beacon would, that `other` is at its address now.
  void see(const TestEngine& other);
};

// The callers' ends of the connections accepted by `engine`'s listener that this process still
// holds a descriptor of, asked of each descriptor: what the engine keeps open, whatever its own
// tables say. IPv4 only, as the engines listen.
std::vector<asio::ip::tcp::endpoint> accepted_connections(const TestEngine& engine);

// How the engines started here start their discovery, as discovery::start_discovery does.
using StartDiscovery = std::function<DiscoveryHandles(Node&, DiscoveryStart)>;

// Discovery as a test holds it, for the node's side of the seam: every node whose discovery
// starter() starts runs a beacon whose commands come to `beacon`, and an mDNS side that notes
// each call ("announce {name}", "shutdown") in `mdns_calls`. Nothing is sent anywhere.
struct FakeDiscovery {
  StartDiscovery starter();

  std::optional<BeaconCommands::Receiver> beacon;
  std::shared_ptr<std::vector<std::string>> mdns_calls =
      std::make_shared<std::vector<std::string>>();
};

// A layer above the node that every engine started here carries (file transfers, say, or the
// whole engine).
struct TestLayer {
  // Starts `engine`'s node: Node::start with these arguments, the layer's own hooks added to
  // `hooks`; then makes the layer's parts around the node, kept in `engine.wings`.
  std::function<Result<std::shared_ptr<Node>>(TestEngine& engine, asio::any_io_executor executor,
                                              asio::thread_pool& blocking, NodeOptions options,
                                              NodeHooks hooks)>
      start;
  // Brings `engine` to rest, the layer's parts with its node.
  std::function<asio::awaitable<void>(TestEngine& engine)> shut_down;
};

// Brings a node without a layer above it to rest: Node::stop, then Node::release.
asio::awaitable<void> stop_node(std::shared_ptr<Node> node);

class TestEngines {
 public:
  // `start_discovery`, when given, starts the discovery of every node started here, and the
  // node keeps its handles. Otherwise the nodes' discovery is the test's:
  // TestEngine::discovery feeds their device-update loop.
  explicit TestEngines(StartDiscovery start_discovery = nullptr);
  // Every engine started here carries `layer`.
  explicit TestEngines(TestLayer layer);
  ~TestEngines();

  asio::io_context& io() { return io_; }
  // The blocking pool of the engines started here, for a test that starts one by itself.
  asio::thread_pool& blocking() { return blocking_; }

  // Starts an engine named `name` in a fresh folder. `adjust` may change the options.
  TestEngine& add(const std::string& name,
                  const std::function<void(NodeOptions&)>& adjust = nullptr);
  // Starts a node in `engine`'s folder again after its shutdown; its events start afresh.
  void restart(TestEngine& engine, const std::function<void(NodeOptions&)>& adjust = nullptr);
  // Starts a node for `engine` with `options` and the hooks of a test engine, collecting its
  // events into `engine.events`, then its discovery.
  Result<std::shared_ptr<Node>> start(TestEngine& engine, NodeOptions options);

  // Runs the io_context until `done` holds. A guard of real time fails the test instead of
  // hanging it, saying that `awaited` never came true; nothing is timed.
  void run_until(const std::function<bool()>& done,
                 std::string_view awaited = "the awaited condition");
  // Runs `task` to its end.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto started = async::testing::start(io_, std::move(task));
    run_until([&] { return started->done; });
    if (started->error) std::rethrow_exception(started->error);
    return std::move(*started->value);
  }
  void run(asio::awaitable<void> task);

  // `from` dials `to` for a chat session; waits until both have it.
  void connect(TestEngine& from, TestEngine& to);
  // Each of `a` and `b` sees the other, as a beacon would show it; waits until both are
  // online to each other.
  void meet(TestEngine& a, TestEngine& b);
  // Shuts `engine` down: its layer's shutdown, or stop_node.
  void shut_down(TestEngine& engine);

 private:
  StartDiscovery start_discovery_;
  TestLayer layer_;
  asio::io_context io_;
  asio::thread_pool blocking_{2};
  std::vector<std::unique_ptr<TestEngine>> engines_;
};

}  // namespace vq::node::testing

#endif  // VQ_CORE_NODE_TEST_ENGINES_H_
