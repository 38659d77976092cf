// How discovery starts beside the node: the beacon task and mDNS (the responder's thread, this
// device's record, the browse task), each as the node's options ask. The engine starts it once
// the node is up, and hands the handles to the node (node::attach_discovery).
#ifndef VQ_CORE_DISCOVERY_DISCOVERY_HOOKS_H_
#define VQ_CORE_DISCOVERY_DISCOVERY_HOOKS_H_

#include "core/node/discovery.h"
#include "core/node/node.h"

namespace vq::discovery {

// Starts what `node.options` enables and returns the handles of what runs:
// - the beacon: its socket on `start.udp_port` and the beacon task; when the socket cannot be
//   set up, the notice "UDP discovery unavailable on port {}: {}" and no beacon;
// - mDNS: the responder's thread, this device's record when the node listens, the browse of
//   "_parcelwick2._tcp.local." and its task; when any of these fails, the notice "mDNS
//   discovery unavailable: {}" and no mDNS.
// Node's thread only, during start-up; `start` is node::open_discovery's.
node::DiscoveryHandles start_discovery(node::Node& node, node::DiscoveryStart start);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_DISCOVERY_HOOKS_H_
