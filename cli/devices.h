// The device list as the commands fetch it, and waiting for a named device to be online.
//
// Threads: the io_context's thread, in the calling command's task.
#ifndef VQ_CLI_DEVICES_H_
#define VQ_CLI_DEVICES_H_

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "cli/backend.h"
#include "cli/command_context.h"
#include "core/api/peer_info.h"
#include "core/base/result.h"

namespace vq::cli {

// The device list of a fresh hello. Never fails: an error, or a reply that is no snapshot,
// gives the empty list.
asio::awaitable<std::vector<api::PeerInfo>> fetch_peers(const Backend& backend);

// The device that `word` names (device_words.h), once it is online. Looks at once, then every
// tuning.peer_poll until tuning.peer_wait has passed, and then fails with the last list's
// resolve_device error, or "{name} is offline" when it names a device that stayed offline.
asio::awaitable<Result<api::PeerInfo>> wait_for_peer(const Backend& backend,
                                                     const std::string& word,
                                                     const CommandTuning& tuning);

// Waits tuning.standalone_grace when `backend` is an engine started by this command, which
// has only just begun to look for devices; returns at once for the service.
asio::awaitable<void> standalone_grace(const Backend& backend, const CommandTuning& tuning);

}  // namespace vq::cli

#endif  // VQ_CLI_DEVICES_H_
