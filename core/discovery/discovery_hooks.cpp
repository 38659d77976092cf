/*
 * Starts the discovery backends that the node's options turn on: a UDP beacon task on its own
 * socket, and an mDNS responder on its own thread that registers this device when the node has a
 * TCP port and browses for others. Both report to the same DiscoveryEvents sender. When either
 * fails to start, a notice is logged and its handle is left empty, while the other still starts.
 */
#include "core/discovery/discovery_hooks.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/async/remote_sender.h"
#include "core/discovery/beacon_task.h"
#include "core/discovery/mdns_backend.h"
#include "core/discovery/mdns_browse_task.h"
#include "core/discovery/mdns_thread.h"

namespace vq::discovery {
namespace {

// Returns the command sender and the socket's actual port, which is read back because udp_port may
// be 0.
std::optional<node::BeaconHandle> start_beacon(node::Node& node,
                                               const node::DiscoveryStart& start) {
  auto unavailable = [&](const Status& why) {
    node::log_notice(node, "UDP discovery unavailable on port " + std::to_string(start.udp_port) +
                               ": " + why.to_string());
    return std::nullopt;
  };
  Result<asio::ip::udp::socket> socket = open_beacon_socket(node.executor, start.udp_port);
  if (!socket.ok()) return unavailable(socket.status());
  std::error_code ec;
  // The error_code overload reports a failure here without throwing.
  std::uint16_t port = socket->local_endpoint(ec).port();
  if (ec) return unavailable(Status::os(ec.value()));
  auto [commands, receiver] = node::BeaconCommands::create();
  // The socket is moved into the task, which runs on the node's executor as the beacon task
  // requires.
  node::spawn_task(
      node, "beacon",
      beacon_task(BeaconTaskStart{*std::move(socket), start.beacon_targets, start.announcement,
                                  start.events, port, node.options.beacon_broadcast,
                                  std::move(receiver), node.options.tuning}));
  return node::BeaconHandle{std::move(commands), port};
}

// Starts the browse of this device's service type: the responder's events reach the browse
// task's channel through the node's executor, and the channel closes when the responder ends.
Status start_browsing(node::Node& node, Responder& responder,
                      node::DiscoveryEvents::Sender events) {
  auto [sender, receiver] = BrowseEvents::create();
  // Both callbacks run on the responder's thread, one at a time: the holder needs no lock.
  auto link = std::make_shared<std::optional<async::RemoteSender<BrowseEvent>>>(
      std::in_place, node.executor, std::move(sender));
  bool browsing = responder.browse(
      *name_from_text(kServiceType),
      [link](BrowseEvent e) {
        // After the end callback has reset the holder, late events are dropped.
        if (*link) (*link)->send(std::move(e));
      },
      [link] { link->reset(); });
  // browse returns false once the responder has stopped; no browse task is spawned then.
  if (!browsing) return Status::error("the mDNS responder has stopped");
  node::spawn_task(node, "mdns browse",
                   mdns_browse_task(node.identity.id, std::move(receiver), std::move(events)));
  return Status();
}

std::unique_ptr<node::MdnsDiscovery> start_mdns(node::Node& node,
                                                const node::DiscoveryStart& start) {
  auto unavailable = [&](const Status& why) {
    node::log_notice(node, "mDNS discovery unavailable: " + why.to_string());
    return nullptr;
  };
  Result<std::unique_ptr<MdnsThread>> thread = MdnsThread::start();
  if (!thread.ok()) return unavailable(thread.status());
  auto mdns =
      std::make_unique<MdnsBackend>(*std::move(thread), node.options.tuning.mdns_stop_limit);
  // Registration needs a TCP port to announce; browsing starts either way.
  if (node.tcp_port != 0) {
    if (Status registered = mdns_register(*mdns, start.announcement); !registered.ok()) {
      return unavailable(registered);
    }
  }
  if (Status browsing = start_browsing(node, mdns->responder(), start.events); !browsing.ok()) {
    return unavailable(browsing);
  }
  return mdns;
}

}  // namespace

node::DiscoveryHandles start_discovery(node::Node& node, node::DiscoveryStart start) {
  node::DiscoveryHandles handles;
  // Each backend is tried on its own; a handle left empty means that backend is unavailable.
  if (node.options.beacon) handles.beacon = start_beacon(node, start);
  if (node.options.mdns) handles.mdns = start_mdns(node, start);
  return handles;
}

}  // namespace vq::discovery
