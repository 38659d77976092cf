/*
 * Parses the words once and runs the single matching command. Help and version are written here
 * and return 0. Every other command is awaited, and its Result, whether an exit code or an error,
 * is passed through unchanged. A usage error prints the usage text to standard error and returns
 * kUsageCode.
 */
#include "cli/run_command.h"

#include <string>
#include <utility>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/tui/run_tui.h"
#include "core/api/version.h"

namespace vq::cli {

asio::awaitable<Result<int>> run_command(std::vector<std::string> words, const Console& console,
                                         asio::thread_pool& blocking) {
  // The context holds console and blocking for the whole command, which is why both must outlive
  // the call.
  const CommandContext context{console, blocking, CommandTuning{}};
  Command command = parse_command(std::move(words));
  switch (command.kind) {
    case CommandKind::kHelp:
      write_out(console, std::string(usage_text()) + "\n");
      co_return 0;
    case CommandKind::kVersion:
      write_out(console, "vq " + std::string(api::kVersion) + "\n");
      co_return 0;
    case CommandKind::kPeers:
      co_return co_await run_peers(context);
    case CommandKind::kRemoveUnused:
      co_return co_await run_remove_unused(context);
    case CommandKind::kSay:
      co_return co_await run_say(context, std::move(command.device), std::move(command.text));
    case CommandKind::kSend:
      co_return co_await run_send(context, std::move(command.device), std::move(command.paths));
    case CommandKind::kInteractive:
      co_return co_await tui::run_tui(context);
    case CommandKind::kQr:
      co_return co_await run_qr(context);
    case CommandKind::kReceive:
      co_return co_await run_receive(context);
    case CommandKind::kService:
      co_return co_await run_service_command(context, std::move(command.sub_word));
    case CommandKind::kUpdate:
      co_return co_await run_update(context, command.check_only);
    // Breaks out to the usage path below, which is also reached by any kind that no case returns
    // from.
    case CommandKind::kUsageError:
      break;
  }
  write_err(console, std::string(usage_text()) + "\n");
  co_return kUsageCode;
}

}  // namespace vq::cli
