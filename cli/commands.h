// The one-shot commands that reach the system through a Backend: peers, peers
// --remove-unused, say and send. Each opens the backend (the service, or an engine in this
// process), does its work and, on its normal end, shuts the backend down before it returns
// the exit code. An error comes back for the program entry to print as "vq: {}".
//
// Threads: the io_context's thread, as the one task of run_command.
#ifndef VQ_CLI_COMMANDS_H_
#define VQ_CLI_COMMANDS_H_

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "cli/command_context.h"
#include "core/base/result.h"

namespace vq::cli {

// Writes one row a device (peer_row.h) to standard output, or a line saying that none was
// found yet. An engine started here first gets its grace to find devices. Returns 0.
asio::awaitable<Result<int>> run_peers(const CommandContext& context);

// Forgets the devices the engine counts as unused and writes "Removed {n} unused
// device(s)." to standard output. Returns 0, or the request's error.
asio::awaitable<Result<int>> run_remove_unused(const CommandContext& context);

// Sends `text` to the device `device` names, or to the everyone conversation for the word
// "everyone" in any ASCII case. Writes nothing on success. Returns 0, or the error of finding
// the device or of sending.
asio::awaitable<Result<int>> run_say(const CommandContext& context, std::string device,
                                     std::string text);

// Sends the files and folders of `paths` to the device `device` names and follows the
// transfer on standard error until it ends. Returns 0 when it ended done, 1 when it failed,
// was rejected or canceled or the service went away, or the error of finding the device, of
// a path word or of the request.
asio::awaitable<Result<int>> run_send(const CommandContext& context, std::string device,
                                      std::vector<std::string> paths);

}  // namespace vq::cli

#endif  // VQ_CLI_COMMANDS_H_
