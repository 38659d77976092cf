// Following one outgoing transfer on the client event channel, as `vq send` does.
//
// Threads: the io_context's thread.
#ifndef VQ_CLI_FOLLOW_TRANSFER_H_
#define VQ_CLI_FOLLOW_TRANSFER_H_

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "cli/console.h"
#include "ipc/client_event.h"

namespace vq::cli {

// Reads `events` until the transfer `tid` ends, writing its progress (transfer_lines.h) to
// standard error and then its outcome line. On a terminal every transfer event of `tid`
// redraws the progress line, the final one included, and the outcome line replaces it;
// elsewhere a progress line is written, on a line of its own, only when the state changes
// and the line with it, and the final state gives only the outcome line. A Resynced item
// counts as an event of the transfer's row in its snapshot (a snapshot without the row ends
// the call with 1 after "vq: lost track of the transfer"). Everything else on the channel is
// passed over. Returns the exit code: 0 when the transfer ended done; 1 when it failed,
// was rejected or canceled, when the service link ended (after "vq: the service went away" below
// the progress), or when the channel ended. REQUIRES: `console` outlives the call.
asio::awaitable<int> follow_transfer(ipc::ClientEventChannel::Receiver& events,
                                     std::string_view tid, std::string_view device_name,
                                     const Console& console);

}  // namespace vq::cli

#endif  // VQ_CLI_FOLLOW_TRANSFER_H_
