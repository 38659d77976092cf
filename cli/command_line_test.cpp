/*
 * Checks parse_command against a table of word lists and the Command each must give: first the
 * accepted forms, then words that fit no command. It also checks the shape of usage_text:
 * seventeen lines, no closing line break, and descriptions that start in one column counted in
 * characters. The table compares whole Commands through their defaulted equality, so every field
 * must match, not only the kind.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/storage/unicode.h"

namespace vq::cli {
namespace {

// Only `kind` is set, so the expected Command for a word without arguments also requires
// parse_command to leave device, text, paths and sub_word empty and check_only false.
Command make(CommandKind kind) {
  Command c;
  c.kind = kind;
  return c;
}

TEST(ParseCommand, Table) {
  Command say = make(CommandKind::kSay);
  say.device = "Ann";
  say.text = "hello  there you";  // one word keeps its own spaces; words join with one
  Command send = make(CommandKind::kSend);
  send.device = "ann";
  // The empty word stays a path of its own: parse_command drops no word from the list it is given.
  send.paths = {"a.txt", "", "dir/"};
  Command service = make(CommandKind::kService);
  service.sub_word = "bogus";
  Command check = make(CommandKind::kUpdate);
  check.check_only = true;
  const Command usage = make(CommandKind::kUsageError);

  struct Case {
    std::vector<std::string> words;
    Command command;
  };
  // Each usage-error row expects the default Command, whose kind is already kUsageError. Those
  // rows cover wrong case, a missing or extra word, and near spellings such as "peer" or
  // "--remove".
  const Case cases[] = {
      {{}, make(CommandKind::kInteractive)},
      {{"-h"}, make(CommandKind::kHelp)},
      {{"help"}, make(CommandKind::kHelp)},
      {{"--help"}, make(CommandKind::kHelp)},
      {{"-V"}, make(CommandKind::kVersion)},
      {{"--version"}, make(CommandKind::kVersion)},
      {{"peers"}, make(CommandKind::kPeers)},
      {{"peers", "--remove-unused"}, make(CommandKind::kRemoveUnused)},
      {{"say", "Ann", "hello  there", "you"}, say},
      {{"send", "ann", "a.txt", "", "dir/"}, send},
      {{"qr"}, make(CommandKind::kQr)},
      {{"receive"}, make(CommandKind::kReceive)},
      {{"service", "bogus"}, service},
      {{"update"}, make(CommandKind::kUpdate)},
      {{"update", "--check"}, check},
      // Usage errors.
      {{""}, usage},
      {{"HELP"}, usage},
      {{"--Help"}, usage},
      {{"-v"}, usage},
      {{"help", "peers"}, usage},
      {{"--version", "x"}, usage},
      {{"peer"}, usage},
      {{"peers", "--remove"}, usage},
      {{"peers", "--remove-unused", "x"}, usage},
      {{"say", "Ann"}, usage},
      {{"send", "Ann"}, usage},
      {{"say"}, usage},
      {{"qr", "x"}, usage},
      {{"receive", "x"}, usage},
      {{"service"}, usage},
      {{"service", "start", "now"}, usage},
      {{"update", "--check", "x"}, usage},
      {{"update", "--force"}, usage},
      {{"Say", "Ann", "hi"}, usage},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Each word is bracketed so that empty words and inner spaces show in a failure message, e.g.
    // [send][ann][][dir/].
    for (const std::string& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(parse_command(c.words), c.command) << shown;
  }
}

TEST(UsageText, SeventeenLinesWithDescriptionsInColumn29) {
  std::string_view text = usage_text();
  ASSERT_FALSE(text.ends_with('\n'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The last piece, after the final line break, is added after the loop, so seventeen lines means
  // sixteen breaks.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    lines.emplace_back(text.substr(start, nl - start));
  }
  lines.emplace_back(text.substr(start));
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "vq \xE2\x80\x94 Parcelwick in the terminal");
  EXPECT_EQ(lines[16], "Without a running service, vq runs Parcelwick itself until you quit.");
  // Every line that holds a description starts it at character 29, after the padding.
  for (int i : {3, 4, 5, 6, 7, 8, 9, 10, 12, 13}) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    // The columns are counted in code points rather than bytes, so a multibyte character earlier
    // in a line cannot shift them. Indexes 26 and 27 must be spaces and 28 must not be, so every
    // description starts at character 29 after at least two spaces.
    std::u32string chars = storage::code_points(line);
    ASSERT_GT(chars.size(), 29u) << line;
    EXPECT_EQ(chars[26], U' ') << line;
    EXPECT_EQ(chars[27], U' ') << line;
    EXPECT_NE(chars[28], U' ') << line;
  }
  EXPECT_EQ(lines[8],
            "  vq say <device> <text>    Send a message (device \"everyone\" for #everyone)");
  EXPECT_TRUE(lines[13].starts_with("  vq update [--check]       "));
}

}  // namespace
}  // namespace vq::cli
