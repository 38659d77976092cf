/*
 * Builds and runs test nodes on one io_context. add prepares a fresh data directory and starts a
 * node, through the TestLayer when one is given, with a hook that copies every event the node
 * publishes into the engine's list. Discovery then goes either to the test's starter or to a
 * sender kept in the engine for see(). run and run_until drive the io_context in steps of at most
 * 10 ms until a condition holds, under a 120 s guard. The destructor shuts down each engine still
 * running before it joins the blocking pool.
 */
#include "core/node/test_engines.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/api/version.h"
#include "core/async/spawn.h"
#include "core/node/dial.h"
#include "core/storage/store.h"

namespace vq::node::testing {
namespace {

using namespace std::chrono_literals;

// Collects every event of one node until the node is gone.
asio::awaitable<void> collect(async::Broadcast<api::Event>::Receiver receiver,
                              std::shared_ptr<std::vector<api::Event>> events) {
  // The loop ends only when the broadcast reports Closed; a value that is neither Closed nor an
  // Event is passed over.
  for (;;) {
    auto received = co_await receiver.recv();
    if (std::holds_alternative<async::Closed>(received)) co_return;
    if (auto* event = std::get_if<api::Event>(&received)) events->push_back(std::move(*event));
  }
}

// The IPv4 address and port of `address`; nothing for any other family.
std::optional<asio::ip::tcp::endpoint> ipv4_endpoint(const sockaddr_storage& address) {
  // Sockets of other families, IPv6 among them, give nothing here, so accepted_connections skips
  // them.
  if (address.ss_family != AF_INET) return std::nullopt;
  sockaddr_in in;
  // Copying the bytes into a sockaddr_in reads the IPv4 fields without casting the storage to
  // another type.
  std::memcpy(&in, &address, sizeof in);
  return asio::ip::tcp::endpoint(asio::ip::address_v4(ntohl(in.sin_addr.s_addr)),
                                 ntohs(in.sin_port));
}

}  // namespace

std::vector<asio::ip::tcp::endpoint> accepted_connections(const TestEngine& engine) {
  // Each descriptor is asked itself: the kernel's table of all connections, read in pieces
  // while other tests change it, may list one twice or not at all.
  std::vector<asio::ip::tcp::endpoint> callers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The entries of /proc/self/fd are named by descriptor number. They include the directory
    // descriptor this iteration opens, which fails getsockname because it is no socket.
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t ours_size = sizeof ours;
    socklen_t theirs_size = sizeof theirs;
    // A descriptor that is no socket, a listener, or one closed meanwhile fails one of these.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0) continue;
    std::optional<asio::ip::tcp::endpoint> local = ipv4_endpoint(ours);
    std::optional<asio::ip::tcp::endpoint> remote = ipv4_endpoint(theirs);
    // Only connections whose local port is the engine's listening port count. Connections the
    // engine dialled out use another local port and are left out, and the caller's end is what is
    // kept.
    if (local && remote && local->port() == engine.node->tcp_port) callers.push_back(*remote);
  }
  return callers;
}

Tuning fast_tuning() {
  Tuning t;
  t.tcp_connect_limit = 5s;
  t.handshake_limit = 5s;
  t.answer_limit = 5s;
  t.second_dialler_pause = 50ms;
  t.silent_caller_limit = 5s;
  t.first_frame_limit = 5s;
  t.offer_limit = 5s;
  t.accept_error_pause = 10ms;
  // Reconnect waits double each time, from 10 ms to 160 ms.
  t.reconnect_delays = {10ms, 20ms, 40ms, 80ms, 160ms};
  // An hour, so the periodic manual dial does not run within a test.
  t.manual_dial_interval = 1h;
  t.peers_event_delay = 10ms;
  t.state_save_delay = 20ms;
  t.beacon_stop_limit = 100ms;
  t.offer_reply_limit = 5s;
  t.ok_wait_limit = 5s;
  t.send_stall_limit = 5s;
  t.given_up_grace = 100ms;
  t.final_frame_limit = 1s;
  t.send_retry_delays = {20ms, 40ms, 80ms, 160ms, 300ms};
  t.web_ports = {0, 0, 0, 0, 0};  // never a well-known port another program may want
  t.web_settle_delay = 20ms;
  // Tests send hundreds of messages at once to look at what is remembered of them.
  t.message_rate = {1024, 10};
  return t;
}

// Beacon, beacon broadcast and mDNS are all switched off; a test feeds sightings through
// TestEngine::discovery instead.
NodeOptions test_options(const std::filesystem::path& data_dir) {
  NodeOptions o;
  o.data_dir = data_dir;
  o.os_name = "linux";
  o.beacon = false;
  o.beacon_broadcast = false;
  o.mdns = false;
  o.tuning = fast_tuning();
  return o;
}

void prepare_data_dir(const std::filesystem::path& data_dir, const std::string& name,
                      std::uint16_t tcp_port) {
  Result<storage::Store> store = storage::Store::open(data_dir, name);
  // Failures throw, so a test using add or prepare_data_dir fails with the status text rather than
  // running on a half-made directory.
  if (!store.ok()) throw std::runtime_error(store.status().to_string());
  store->config.tcp_port = tcp_port;
  store->config.beacon_targets.clear();
  Status saved = storage::save_config(*store);
  if (!saved.ok()) throw std::runtime_error(saved.to_string());
}

asio::ip::tcp::endpoint TestEngine::address() const {
  return {asio::ip::make_address_v4("127.0.0.1"), node->tcp_port};
}

bool TestEngine::online(const std::string& other) const {
  return node->sessions.table.lock()->contains(other);
}

// Needs `discovery` to hold a sender, which start sets only when the TestEngines were built
// without a StartDiscovery. The sighting always places `other` on the loopback address at its
// node's tcp_port.
void TestEngine::see(const TestEngine& other) {
  Sighting s;
  s.id = other.id();
  s.name = other.node->store.lock()->config.display_name;
  s.tech = other.node->store.lock()->config.technical_name;
  s.os = "linux";
  s.ver = std::string(api::kVersion);
  s.port = other.node->tcp_port;
  s.addr = asio::ip::make_address_v4("127.0.0.1");
  s.on_link = true;
  discovery->send(DiscoveryEvent{DiscoveryEvent::Seen{std::move(s)}});
}

asio::awaitable<void> stop_node(std::shared_ptr<Node> node) {
  // Release comes only after stop has finished.
  co_await node->stop();
  node->release();
}

TestEngines::TestEngines(StartDiscovery start_discovery)
    : start_discovery_(std::move(start_discovery)) {}

TestEngines::TestEngines(TestLayer layer) : layer_(std::move(layer)) {}

TestEngines::~TestEngines() {
  for (auto& engine : engines_) {
    // Engines without a node, or whose node's shutdown token is already cancelled, are skipped, so
    // an engine a test already shut down is not stopped twice.
    if (engine->node && !engine->node->shutdown_token.is_cancelled()) shut_down(*engine);
  }
  // Clearing the engines destroys their nodes and temporary folders before the blocking pool is
  // joined.
  engines_.clear();
  blocking_.join();
}

Result<std::shared_ptr<Node>> TestEngines::start(TestEngine& engine, NodeOptions options) {
  NodeHooks hooks;
  // The hook subscribes when the node is built, so events from its start on are caught. The
  // collector shares the events vector, so the vector outlives the node.
  hooks.on_built = [events = engine.events](Node& node) {
    async::spawn(node.executor, "test events", collect(node.events.subscribe(), events));
  };
  Result<std::shared_ptr<Node>> node =
      layer_.start
          ? layer_.start(engine, io_.get_executor(), blocking_, std::move(options),
                         std::move(hooks))
          : Node::start(io_.get_executor(), blocking_, std::move(options), std::move(hooks));
  if (!node.ok()) return node;
  // Discovery is opened for every node. Its events channel is either given to the starter together
  // with the rest, or kept as the engine's sender.
  DiscoveryStart discovery = open_discovery(*node);
  if (start_discovery_) {
    attach_discovery(**node, start_discovery_(**node, std::move(discovery)));
  } else {
    engine.discovery = std::move(discovery.events);
  }
  return node;
}

TestEngine& TestEngines::add(const std::string& name,
                             const std::function<void(NodeOptions&)>& adjust) {
  auto engine = std::make_unique<TestEngine>();
  // Port 0 lets the node take any free port, so engines never clash.
  prepare_data_dir(engine->dir.path(), name, 0);
  NodeOptions options = test_options(engine->dir.path());
  if (adjust) adjust(options);
  Result<std::shared_ptr<Node>> node = start(*engine, std::move(options));
  if (!node.ok()) throw std::runtime_error(node.status().to_string());
  engine->node = std::move(*node);
  engines_.push_back(std::move(engine));
  return *engines_.back();
}

void TestEngines::restart(TestEngine& engine, const std::function<void(NodeOptions&)>& adjust) {
  NodeOptions options = test_options(engine.dir.path());
  if (adjust) adjust(options);
  // A fresh vector keeps events of the earlier node, whose collector may still hold the old
  // vector, out of the new list. The data directory is not prepared again, so the saved config and
  // state carry over.
  engine.events = std::make_shared<std::vector<api::Event>>();
  engine.wings.reset();
  Result<std::shared_ptr<Node>> node = start(engine, std::move(options));
  if (!node.ok()) throw std::runtime_error(node.status().to_string());
  engine.node = std::move(*node);
}

void TestEngines::run_until(const std::function<bool()>& done, std::string_view awaited) {
  // Far beyond any wait of fast_tuning(): reaching it means the awaited thing never happens.
  // Not less: writing a thousand received files under AddressSanitizer, on a machine busy with
  // a whole test run four times over, took more than thirty seconds for one wait.
  auto give_up = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      throw std::runtime_error(std::string(awaited) + " never came true");
    }
    // The io_context stops once it runs out of work; restart lets run_one_for run handlers again
    // on the next step.
    io_.restart();
    // Each step waits at most 10 ms, so `done` is checked again even when no handler is ready.
    io_.run_one_for(10ms);
  }
}

void TestEngines::run(asio::awaitable<void> task) {
  auto started = async::testing::start(io_, std::move(task));
  run_until([&] { return started->done; });
  if (started->error) std::rethrow_exception(started->error);
}

void TestEngines::connect(TestEngine& from, TestEngine& to) {
  // This uses the templated run, which hands back the Status of connect_session; after a
  // successful dial it still waits until each side lists the other's session.
  Status dialled = run(connect_session(from.node, to.address(), to.id()));
  if (!dialled.ok()) throw std::runtime_error(dialled.to_string());
  run_until([&] { return from.online(to.id()) && to.online(from.id()); });
}

void TestEngines::meet(TestEngine& a, TestEngine& b) {
  a.see(b);
  b.see(a);
  run_until([&] { return a.online(b.id()) && b.online(a.id()); });
}

void TestEngines::shut_down(TestEngine& engine) {
  if (layer_.shut_down) {
    run(layer_.shut_down(engine));
  } else {
    run(stop_node(engine.node));
  }
}

StartDiscovery FakeDiscovery::starter() {
  struct Mdns final : MdnsDiscovery {
    explicit Mdns(std::shared_ptr<std::vector<std::string>> c) : calls(std::move(c)) {}
    void announce(const Announcement& a) override { calls->push_back("announce " + a.name); }
    void shutdown() override { calls->push_back("shutdown"); }
    std::shared_ptr<std::vector<std::string>> calls;
  };
  // The starter captures this FakeDiscovery, so it must outlive every node it starts. Each start
  // replaces `beacon`, leaving only the latest node's commands, while all nodes share
  // `mdns_calls`.
  return [this](Node&, DiscoveryStart) {
    auto [commands, receiver] = BeaconCommands::create();
    beacon = std::move(receiver);
    DiscoveryHandles handles;
    handles.beacon = BeaconHandle{std::move(commands), 47820};
    handles.mdns = std::make_unique<Mdns>(mdns_calls);
    return handles;
  };
}

}  // namespace vq::node::testing
