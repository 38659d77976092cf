// The one-shot commands. peers, peers --remove-unused, say, send, qr and receive reach the system
// through a Backend: each opens it (the service, or an engine in this process), does its work and,
// on its normal end, shuts the backend down before it returns the exit code. service and update
// reach the service alone. An error comes back for the program entry to print as "vq: {}".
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

// Prints the connect link as a QR code and as text on standard output; with an engine in
// this process, then runs until Ctrl+C (or SIGTERM or SIGHUP), so the phone can reach it.
// Returns 0 (128 and the signal's number for SIGTERM and SIGHUP), or "could not get the
// connect link".
asio::awaitable<Result<int>> run_qr(const CommandContext& context);

// Starts the browser upload server, prints its address with a QR code, and reports every
// upload on standard error until Ctrl+C: the first Ctrl+C while uploads run lets them finish
// (the server then stops by itself), the next stops the server at once with its uploads.
// SIGTERM and SIGHUP stop it at once too. Returns 0 (128 and the signal's number for SIGTERM
// and SIGHUP), 1 when the service went away, or the error of starting the server, "this
// computer isn't connected to a network" when it has no address to offer.
asio::awaitable<Result<int>> run_receive(const CommandContext& context);

// vq service {sub_word}: start, stop, status, install or uninstall the background service,
// always through the service link, never an engine in this process; the service is tried
// first, whatever the word. Writes the outcome to standard output and returns 0; returns
// kUsageCode after the usage text on standard error for any other word; returns the error of
// starting the service, of finding its executable ("parcelwick-service was not found next to
// vq") or of writing the autostart entry.
asio::awaitable<Result<int>> run_service_command(const CommandContext& context,
                                                 std::string sub_word);

// vq update, or with `check_only` vq update --check: has the service look for a newer
// version and, unless `check_only` or the offer must be installed by hand, install it while
// the progress shows on standard error. Returns 0, or 1 after "vq: {error}" on standard error
// when the check found only an error; returns an error when no service answers, a request
// fails, the link ends before the check decides, or the installation fails.
asio::awaitable<Result<int>> run_update(const CommandContext& context, bool check_only);

}  // namespace vq::cli

#endif  // VQ_CLI_COMMANDS_H_
