// The addresses the user named in the settings: the beacon targets, where beacons go besides
// the broadcasts, and the manual addresses, which the node dials by itself. Both reach devices
// on other subnets, which discovery by broadcast and mDNS cannot see.
#ifndef VQ_CORE_NODE_CONFIGURED_ADDRESSES_H_
#define VQ_CORE_NODE_CONFIGURED_ADDRESSES_H_

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <string>
#include <vector>

#include "core/storage/config.h"

namespace vq::node {

// The entries of `texts` that parse as socket addresses (parse_socket_address), in list order;
// the others are left out without a word, as an older settings file may hold host names.
// Pure.
std::vector<asio::ip::udp::endpoint> beacon_targets(const std::vector<std::string>& texts);

// Whether `address` is one the user named in `config`: the address of a beacon target that
// beacon_targets keeps, or a manual address whose host is written as an address. Host names
// are not looked up: beacons never go to one, the manual dialler reaches one by itself, and a
// lookup for every sighting would let forged beacons drive the resolver. Pure.
bool is_configured_address(const storage::Config& config, const asio::ip::address& address);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_CONFIGURED_ADDRESSES_H_
