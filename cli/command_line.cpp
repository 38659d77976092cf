/*
 * Turns the argument words into a Command by their count: none is interactive, one or two must
 * match fixed spellings, and three or more are say or send, with the device as the second word.
 * Anything unmatched becomes kUsageError, whose caller can show usage_text.
 */
#include "cli/command_line.h"

#include <iterator>
#include <utility>

namespace vq::cli {
namespace {

// The description column starts at character 29: two spaces, then the command part padded to
// 26 characters.
constexpr std::string_view kUsage =
    "vq \xE2\x80\x94 Parcelwick in the terminal\n"
    "\n"
    "USAGE:\n"
    "  vq                        Interactive chat and file transfer\n"
    "  vq peers                  List devices on the network\n"
    "  vq peers --remove-unused  Remove offline devices you've never exchanged\n"
    "                            messages or files with\n"
    "  vq send <device> <path>\xE2\x80\xA6  Send files or folders (device: name, technical name "
    "or id)\n"
    "  vq say <device> <text>    Send a message (device \"everyone\" for #everyone)\n"
    "  vq receive                Let any device with a web browser send files here\n"
    "  vq qr                     Show a QR code phones can scan to connect\n"
    "  vq service start|stop|status|install|uninstall\n"
    "                            Manage the background service (install = start at login)\n"
    "  vq update [--check]       Install the newest version from the Parcelwick update site\n"
    "  vq --version\n"
    "\n"
    "Without a running service, vq runs Parcelwick itself until you quit.";

// Other fields keep their defaults, so only the callers that need text, paths, device or sub_word
// set them.
Command of_kind(CommandKind kind) {
  Command c;
  c.kind = kind;
  return c;
}

// A lone "update" is a full update, check_only stays false.
Command one_word(std::string_view w) {
  if (w == "-h" || w == "help" || w == "--help") return of_kind(CommandKind::kHelp);
  if (w == "-V" || w == "--version") return of_kind(CommandKind::kVersion);
  if (w == "peers") return of_kind(CommandKind::kPeers);
  if (w == "qr") return of_kind(CommandKind::kQr);
  if (w == "receive") return of_kind(CommandKind::kReceive);
  if (w == "update") return of_kind(CommandKind::kUpdate);
  return of_kind(CommandKind::kUsageError);
}

// Any second word after "service" is taken here unchecked; "say bob" and "send bob" have only two
// words and are usage errors.
Command two_words(std::string_view first, std::string second) {
  if (first == "peers" && second == "--remove-unused") return of_kind(CommandKind::kRemoveUnused);
  if (first == "update" && second == "--check") {
    Command c = of_kind(CommandKind::kUpdate);
    c.check_only = true;
    return c;
  }
  if (first == "service") {
    Command c = of_kind(CommandKind::kService);
    c.sub_word = std::move(second);
    return c;
  }
  return of_kind(CommandKind::kUsageError);
}

// Called only with three or more words. Example: say bob hi there gives device "bob" and text "hi
// there": words are joined with single spaces, so spacing inside one quoted word is kept but
// spacing between words is not.
Command more_words(std::vector<std::string> words) {
  Command c;
  if (words[0] == "say") {
    c.kind = CommandKind::kSay;
    for (auto w = words.begin() + 2; w != words.end(); ++w) {
      // The separator goes before every word except the first text word.
      if (w != words.begin() + 2) c.text += ' ';
      c.text += *w;
    }
  } else if (words[0] == "send") {
    c.kind = CommandKind::kSend;
    c.paths.assign(std::make_move_iterator(words.begin() + 2),
                   std::make_move_iterator(words.end()));
  } else {
    return of_kind(CommandKind::kUsageError);
  }
  // The device is moved out only after words[0] was compared; the usage-error branch returned
  // earlier.
  c.device = std::move(words[1]);
  return c;
}

}  // namespace

Command parse_command(std::vector<std::string> words) {
  switch (words.size()) {
    case 0:
      return of_kind(CommandKind::kInteractive);
    case 1:
      return one_word(words[0]);
    case 2:
      return two_words(words[0], std::move(words[1]));
    default:
      return more_words(std::move(words));
  }
}

// The view points at a constant of static storage, so it stays valid for the whole program.
std::string_view usage_text() { return kUsage; }

}  // namespace vq::cli
