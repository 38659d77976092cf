/*
 * Builds and starts the engine of one device. start gathers the directory, lock, identity, store
 * and listener into Parts in that order, builds the Node from them, then spawns the accept loop
 * and the manual dialler. The free functions read a Node's settings under the store lock to build
 * what it announces and greets with; open_discovery and attach_discovery are the caller's steps
 * after start.
 */
#include "core/node/node.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/api/version.h"
#include "core/node/accept.h"
#include "core/node/configured_addresses.h"
#include "core/node/new_devices.h"
#include "core/node/peer_updates.h"
#include "core/node/reconnect.h"
#include "core/node/sockets.h"
#include "core/platform/descriptor_limit.h"
#include "core/platform/dirs.h"
#include "core/platform/files.h"
#include "core/secure/peer_socket.h"
#include "core/storage/instance_lock.h"

namespace vq::node {
namespace {

// The listener on the configured port, or on any free port when that one is busy.
Result<asio::ip::tcp::acceptor> bind_peer_listener(const asio::any_io_executor& executor,
                                                   std::uint16_t configured) {
  // A failed bind on the configured port is not reported; port 0 lets the system pick any free
  // one, and only that second bind's error is returned.
  Result<asio::ip::tcp::acceptor> first = bind_listener(executor, configured);
  if (first.ok()) return first;
  return bind_listener(executor, 0);
}

}  // namespace

std::size_t new_device_session_bound(std::size_t wanted, std::uint64_t descriptors) {
  // Example: 256 reserved descriptors plus 320 greeting slots set aside 576. With 1024
  // descriptors, 448 are left and a wanted 128 stays 128; with 600 it drops to 24; with 500 or
  // fewer the result is still 1.
  std::uint64_t set_aside = kReservedDescriptors + kMaxGreetings;
  std::uint64_t left = descriptors > set_aside ? descriptors - set_aside : 0;
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(wanted, left)));
}

ChurnRules greeting_churn(const Tuning& tuning) {
  ChurnRules rules;
  rules.fair_chance = tuning.greeting_fair_chance;
  rules.cooling = tuning.greeting_cooling;
  rules.cooling_spread = tuning.greeting_cooling_spread;
  rules.forgiveness = tuning.greeting_forgiveness;
  rules.reserve = kGreetingReserve;
  rules.cooling_kept = kMaxCoolingAddresses;
  return rules;
}

// Members initialise in declaration order: keys clones the key of the identity member already
// moved in, and NewIdRate reads the options member, since parts.options is moved-from by then.
Node::Node(Parts parts)
    : executor(std::move(parts.executor)),
      blocking(*parts.blocking),
      options(std::move(parts.options)),
      identity(std::move(parts.identity)),
      keys{identity.private_key.clone(), identity.public_key},
      data_dir(std::move(parts.data_dir)),
      tcp_port(parts.tcp_port),
      store(std::move(parts.store)),
      chat_log(std::move(parts.chats_dir)),
      new_devices{{},
                  {},
                  Guarded<NewIdRate>(NewIdRate(kNewIdsPerAddress, options.tuning.new_id_dial_window,
                                               kMaxNewIdDialAddresses)),
                  {}},
      greetings(kMaxGreetings, {kMaxGreetingsPerAddress}, greeting_churn(options.tuning)),
      lock_file_(std::move(parts.lock_file)) {}

Result<std::shared_ptr<Node>> Node::start(asio::any_io_executor executor,
                                          asio::thread_pool& blocking, NodeOptions options,
                                          NodeHooks hooks) {
  Parts parts;
  parts.data_dir = options.data_dir ? *options.data_dir : platform::default_data_dir();
  VQ_TRY(storage::create_data_dir(parts.data_dir));
  if (options.lock) {
    // The lock is taken before the identity and store are read, so a second engine on the same
    // directory fails here without touching them.
    VQ_ASSIGN_OR_RETURN(parts.lock_file, storage::take_instance_lock(parts.data_dir));
  }
  VQ_ASSIGN_OR_RETURN(parts.identity, storage::load_or_create_identity(parts.data_dir));
  VQ_ASSIGN_OR_RETURN(parts.store, storage::Store::open(parts.data_dir, options.initial_name));
  parts.chats_dir = parts.data_dir / "chats";
  VQ_TRY(platform::create_directories(parts.chats_dir, 0700));
  VQ_TRY(platform::create_directories(parts.data_dir / "outbox", 0700));

  // Kept to compare with the bound port below: a difference means the fallback bind was used.
  std::uint16_t configured_port = parts.store.config.tcp_port;
  std::optional<asio::ip::tcp::acceptor> listener;
  if (options.listen) {
    VQ_ASSIGN_OR_RETURN(listener, bind_peer_listener(executor, configured_port));
    std::error_code ec;
    asio::ip::tcp::endpoint local = listener->local_endpoint(ec);
    if (ec) return secure::status_of(ec);
    // This is the port actually bound; without a listener tcp_port stays 0, which also skips the
    // busy-port notice.
    parts.tcp_port = local.port();
  }

  // This is done before options is moved into parts, so the node's own options hold the lowered
  // bound.
  options.max_new_device_sessions =
      new_device_session_bound(options.max_new_device_sessions, platform::raise_descriptor_limit());
  parts.executor = executor;
  parts.blocking = &blocking;
  parts.options = std::move(options);
  auto node = std::make_shared<Node>(std::move(parts));
  // on_built runs after the new devices are restored and before the notices below are published,
  // so a subscriber it adds sees those notices.
  restore_new_devices(*node);
  if (hooks.on_built) hooks.on_built(*node);

  if (node->tcp_port != 0 && node->tcp_port != configured_port) {
    log_notice(*node, "TCP port " + std::to_string(configured_port) + " is busy; using " +
                          std::to_string(node->tcp_port) + " instead.");
  }
  // The store guard is a temporary of the initialiser, so it is released before log_notice
  // publishes.
  if (std::string notice = node->store.lock()->config_notice; !notice.empty()) {
    log_notice(*node, std::move(notice));
  }
  if (listener) {
    spawn_task(*node, "accept loop",
               accept_loop(node, std::move(*listener), std::move(hooks.serve_transfer)));
  }

  spawn_task(*node, "manual dialler", dial_addresses(node));
  return node;
}

DiscoveryStart open_discovery(const std::shared_ptr<Node>& node) {
  auto [discovery_events, updates] = DiscoveryEvents::create();
  spawn_task(*node, "device updates", peer_update_loop(node, std::move(updates)));
  DiscoveryStart discovery;
  {
    // The store lock is scoped to this block because build_announcement below takes it again
    // itself.
    auto store = node->store.lock();
    discovery.beacon_targets = beacon_targets(store->config.beacon_targets);
    discovery.udp_port = store->config.udp_port;
  }
  discovery.announcement = build_announcement(*node);
  discovery.events = std::move(discovery_events);
  return discovery;
}

void attach_discovery(Node& node, DiscoveryHandles handles) {
  // Handles with neither a beacon nor mDNS are dropped, leaving any earlier ones in place.
  if (handles.beacon || handles.mdns) *node.discovery.handles.lock() = std::move(handles);
}

void log_notice(Node& node, std::string text) {
  node.events.publish(api::Event{api::Event::Log{std::move(text)}});
}

Announcement build_announcement(Node& node) {
  Announcement a;
  {
    auto store = node.store.lock();
    a.name = store->config.display_name;
    a.tech = store->config.technical_name;
  }
  a.id = node.identity.id;
  a.os = node.options.os_name;
  a.ver = std::string(api::kVersion);
  a.port = node.tcp_port;
  a.dev = node.options.device_kind;
  return a;
}

// Copies the announcement's fields into the greeting; the announcement's id is not among them.
wire::Hello make_hello(Node& node, wire::ConnectionKind kind) {
  Announcement a = build_announcement(node);
  wire::Hello hello;
  hello.proto = wire::kProtocolVersion;
  hello.kind = kind;
  hello.name = std::move(a.name);
  hello.tech = std::move(a.tech);
  hello.os = std::move(a.os);
  hello.dev = a.dev;
  hello.ver = std::move(a.ver);
  hello.port = a.port;
  return hello;
}

storage::Config config_snapshot(Node& node) { return node.store.lock()->config; }

void spawn_task(Node& node, std::string name, asio::awaitable<void> task) {
  async::spawn(node.executor, std::move(name), std::move(task));
}

}  // namespace vq::node
