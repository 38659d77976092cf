/*
 * Checks is_configured_address against a table of beacon-target and manual-address settings. Each
 * row gets a fresh Config, so no case sees another's lists.
 */
#include "core/node/configured_addresses.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace vq::node {
namespace {

TEST(ConfiguredAddresses, AreTheAddressesOfBeaconTargetsAndManualAddressesAsWritten) {
  struct Case {
    std::vector<std::string> beacon_targets;
    std::vector<std::string> manual_peers;
    const char* address;
    bool configured;
  };
  // Beacon targets count only when they carry a port, because they must parse as socket addresses,
  // and then any port matches. Manual entries match by host, with or without a port and with white
  // space around it. Host names match nothing, not even ones that would resolve to the address
  // asked about.
  const Case cases[] = {
      {{}, {}, "10.1.2.3", false},
      {{"10.1.2.3:47820"}, {}, "10.1.2.3", true},
      {{"10.1.2.3:47820"}, {}, "10.1.2.4", false},
      {{"10.9.9.9:47820", "10.1.2.3:5000"}, {}, "10.1.2.3", true},  // any port
      {{"[fe80::1]:47820"}, {}, "fe80::1", true},
      {{"10.1.2.3"}, {}, "10.1.2.3", false},          // no port: beacons never go there
      {{"localhost:47820"}, {}, "127.0.0.1", false},  // names are not looked up
      {{}, {"10.1.2.3"}, "10.1.2.3", true},
      {{}, {"10.1.2.3:47999"}, "10.1.2.3", true},
      {{}, {" 10.1.2.3 "}, "10.1.2.3", true},
      {{}, {"10.1.2.3"}, "10.1.2.30", false},
      {{}, {"localhost"}, "127.0.0.1", false},
      {{}, {"10.1.2.3:0"}, "10.1.2.3", false},  // refused by the dialler too
      {{"10.1.2.3:47820"}, {"10.1.2.4"}, "10.1.2.4", true},
  };
  // The rows have no names, so the index goes into the failure message to identify the case.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    storage::Config config;
    config.beacon_targets = cases[i].beacon_targets;
    config.manual_peers = cases[i].manual_peers;
    EXPECT_EQ(is_configured_address(config, asio::ip::make_address(cases[i].address)),
              cases[i].configured)
        << "case " << i;
  }
}

}  // namespace
}  // namespace vq::node
