// Test engines that carry the transfer wing: each engine started with transfer_layer() gets
// a Transfers around its node, bound to the node's hook and restored as an engine restores
// it. For tests only.
//
//   node::testing::TestEngines engines(transfer::testing::transfer_layer());
//   node::testing::TestEngine& e = engines.add("bravo");
//   Transfers& t = transfer::testing::transfers(e);
#ifndef VQ_CORE_TRANSFER_TEST_TRANSFERS_H_
#define VQ_CORE_TRANSFER_TEST_TRANSFERS_H_

#include <memory>

#include "core/node/test_engines.h"
#include "core/transfer/transfers.h"

namespace vq::transfer::testing {

// The layer: starts the node with the transfer hook, makes and restores its Transfers, whose
// download folder learns its free space from `free_space`, and shuts both down in the
// engine's order.
node::testing::TestLayer transfer_layer(FreeSpace free_space = platform::free_space);

// The transfer wing of `engine`. REQUIRES: its engines carry transfer_layer().
std::shared_ptr<Transfers> transfers_of(const node::testing::TestEngine& engine);

}  // namespace vq::transfer::testing

#endif  // VQ_CORE_TRANSFER_TEST_TRANSFERS_H_
