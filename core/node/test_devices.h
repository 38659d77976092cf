// Devices as the bounds on them see them, for tests: greetings and entries fed to an engine
// straight, without connections, and what the engine then remembers. For tests only.
#ifndef VQ_CORE_NODE_TEST_DEVICES_H_
#define VQ_CORE_NODE_TEST_DEVICES_H_

#include <cstddef>
#include <optional>
#include <string>

#include "core/node/standing.h"
#include "core/node/test_engines.h"
#include "core/storage/state.h"

namespace vq::node::testing {

// Greets `e` as device `id` from `address`, as an accepted connection's greeting would; whether
// the bounds on new devices let it in.
bool greet(TestEngine& e, const std::string& id, const std::string& address);

// `text` received from `id` in its own conversation, with message id `mid`; whether it was stored.
bool said(TestEngine& e, const std::string& id, const std::string& mid, const std::string& text);

// Whether `e` holds a record of `id`.
bool remembered(TestEngine& e, const std::string& id);

// How many devices `e` remembers with `standing`.
std::size_t count_standing(TestEngine& e, Standing standing);

// Whether `e` has a history file for conversation `conv`.
bool has_history_file(const TestEngine& e, const std::string& conv);

// What "state.json" holds for `id` once the state is saved; nothing when it holds no record.
std::optional<storage::SeenPeer> saved_record(const TestEngine& e, const std::string& id);

// Sets the last-seen time of the record of `id`, which must exist.
void set_last_seen(TestEngine& e, const std::string& id, std::int64_t at);

}  // namespace vq::node::testing

#endif  // VQ_CORE_NODE_TEST_DEVICES_H_
