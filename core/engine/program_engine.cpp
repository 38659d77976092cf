/*
 * Gives the settings the engine starts with on this computer: a discovery flag read from the
 * environment, node options whose three discovery switches follow that flag, and hooks that carry
 * file transfers.
 */
#include "core/engine/program_engine.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/transfer/transfer_hooks.h"

namespace vq::engine {

bool discovery_enabled() {
  const char* value = std::getenv("VQ_NO_DISCOVERY");
  if (value == nullptr) return true;
  std::string_view v = value;
  // Reached only when the variable is set; v.empty() keeps a set but empty variable from turning
  // discovery off.
  return v.empty() || v == "0";
}

node::NodeOptions program_options(std::optional<std::filesystem::path> data_dir, bool discovery) {
  node::NodeOptions options;
  options.data_dir = std::move(data_dir);
  options.os_name = "linux";
  options.device_kind = wire::DeviceKind::kComputer;
  options.beacon = discovery;
  options.beacon_broadcast = discovery;
  options.mdns = discovery;
  options.listen = true;
  options.lock = true;
  options.persist = true;
  return options;
}

node::NodeHooks program_hooks() {
  node::NodeHooks hooks;
  transfer::add_transfer_hooks(hooks);
  return hooks;
}

}  // namespace vq::engine
