// The command words of vq: what the user typed after the program's name, and the usage text.
//
// Words are compared whole, byte for byte and case-sensitively: no abbreviations, no option
// parsing, no "--" marker. Anything that fits no command below is a usage error:
//
//   (none)                        the interactive screen
//   -h | help | --help            usage on standard output
//   -V | --version                "vq {version}" on standard output
//   peers [--remove-unused]       list devices, or forget unused ones
//   say <device> <text>...        the text is the later words joined by single spaces
//   send <device> <path>...       one path a word
//   qr | receive                  no further word
//   service <sub-word>            the sub-word is judged by the service command itself
//   update [--check]
//
// Pure; any thread.
#ifndef VQ_CLI_COMMAND_LINE_H_
#define VQ_CLI_COMMAND_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq::cli {

enum class CommandKind : std::uint8_t {
  kInteractive,
  kHelp,
  kVersion,
  kPeers,
  kRemoveUnused,
  kSay,
  kSend,
  kQr,
  kReceive,
  kService,
  kUpdate,
  kUsageError,
};

struct Command {
  CommandKind kind = CommandKind::kUsageError;
  std::string device;              // kSay, kSend: the device word
  std::string text;                // kSay: the message
  std::vector<std::string> paths;  // kSend: at least one
  std::string sub_word;            // kService
  bool check_only = false;         // kUpdate: "--check"

  bool operator==(const Command&) const = default;
};

// The command that `words` ask for; kUsageError when they fit none.
Command parse_command(std::vector<std::string> words);

// The usage text: 17 lines, no line break after the last.
std::string_view usage_text();

}  // namespace vq::cli

#endif  // VQ_CLI_COMMAND_LINE_H_
