// Test engines composed as the programs compose them: each engine started with wings_layer()
// carries the Wings of wings.h around its node. For tests only.
//
//   node::testing::TestEngines engines(engine::testing::wings_layer());
//   node::testing::TestEngine& e = engines.add("alpha");
//   Result<api::Reply> reply = engines.run(handle_request(request, wings_of(e)));
#ifndef VQ_CORE_ENGINE_TEST_WINGS_H_
#define VQ_CORE_ENGINE_TEST_WINGS_H_

#include <memory>

#include "core/engine/wings.h"
#include "core/node/test_engines.h"

namespace vq::engine::testing {

// The layer: starts the node with the wings' hooks, composes the wings around it (the
// download folder reading its free space from `free_space`), and shuts them down as
// Wings::shutdown does.
node::testing::TestLayer wings_layer(transfer::FreeSpace free_space = platform::free_space);

// The wings of `engine`. REQUIRES: its engines carry wings_layer().
std::shared_ptr<Wings> wings_of(const node::testing::TestEngine& engine);

}  // namespace vq::engine::testing

#endif  // VQ_CORE_ENGINE_TEST_WINGS_H_
