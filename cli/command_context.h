// What every command body is given: where to write, where blocking work goes, and the waits
// of the command line.
#ifndef VQ_CLI_COMMAND_CONTEXT_H_
#define VQ_CLI_COMMAND_CONTEXT_H_

#include <asio/thread_pool.hpp>
#include <chrono>

#include "cli/console.h"

namespace vq::cli {

using std::chrono::milliseconds;

// Every wait of the command line. The defaults are the values vq runs with; tests shorten
// them, the program never does.
struct CommandTuning {
  // How long say and send wait for their device to be online, and how often they look.
  milliseconds peer_wait{10'000};
  milliseconds peer_poll{300};
  // What an engine started by the command itself gets to find devices before peers lists
  // them: discovery answers within a few seconds.
  milliseconds standalone_grace{4'000};
  // After say's request, so the session writer gets to send the message before the engine
  // stops.
  milliseconds say_linger{300};
  // When another process holds the data directory's lock, its service is asked for this many
  // times, this far apart, before vq gives up.
  int service_attempts = 20;
  milliseconds service_retry_pause{250};
};

struct CommandContext {
  Console console;
  asio::thread_pool& blocking;  // an engine started in this process uses it
  CommandTuning tuning;
};

}  // namespace vq::cli

#endif  // VQ_CLI_COMMAND_CONTEXT_H_
