/*
 * Checks desktop_exec_value in two ways: against fixed expected strings, and by having GLib, run
 * from Python, parse each value back. This tests the string escapes, the Exec quoting and the '%'
 * doubling against a real reader. Refused paths are checked by their exact messages.
 */
#include "core/platform/desktop_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/platform/test_dir.h"

namespace vq::platform {
namespace {

// A program path and the exact Exec value it must produce.
struct Case {
  std::string program;
  std::string value;
};

// The program that GLib's own desktop-entry reading (the key file's string escapes, then the
// Exec line's quoting and field codes) finds in a file whose Exec value is `value`.
std::string program_glib_reads(const TestDir& dir, const std::string& value) {
  // Every call rewrites the same file in the shared directory.
  const std::filesystem::path file = dir / "x.desktop";
  std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=x\nExec=" << value << "\n";
  // GLib's key file undoes the string escapes and shell_parse_argv undoes the quoting. '%%' is
  // then turned back into '%' by hand. The output "1:" plus the path means one argument equal to
  // the program.
  const std::string script =
      "import sys\n"
      "from gi.repository import GLib\n"
      "k = GLib.KeyFile()\n"
      "k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
      "ok, argv = GLib.shell_parse_argv(k.get_string('Desktop Entry', 'Exec'))\n"
      "sys.stdout.write(str(len(argv)) + ':' + argv[0].replace('%%', '%'))\n";
  std::ofstream(dir / "read.py") << script;
  // stderr is merged into the output, so a Python error appears in the failed comparison.
  std::string command =
      "/usr/bin/python3 '" + (dir / "read.py").native() + "' '" + file.native() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Covers spaces, quotes, shell metacharacters, percent signs, a backslash, and non-ASCII text that
// needs no escape.
const Case kCases[] = {
    {"/usr/bin/parcelwick-service", "\"/usr/bin/parcelwick-service\""},
    {"/home/ann/My Apps/x", "\"/home/ann/My Apps/x\""},
    {"/opt/a \"b\"/x", "\"/opt/a \\\\\"b\\\\\"/x\""},
    {"/opt/$HOME/`id`/x", "\"/opt/\\\\$HOME/\\\\`id\\\\`/x\""},
    {"/opt/100%/%u", "\"/opt/100%%/%%u\""},
    {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
    {"/opt/it's;rm -rf ~|&<>*?#()=", "\"/opt/it's;rm -rf ~|&<>*?#()=\""},
    {"/opt/Ünïcødé/x", "\"/opt/Ünïcødé/x\""},
};

TEST(DesktopExecValue, QuotesAndEscapesEveryReservedCharacter) {
  for (const Case& c : kCases) {
    Result<std::string> value = desktop_exec_value(c.program);
    ASSERT_TRUE(value.ok()) << c.program;
    EXPECT_EQ(*value, c.value) << c.program;
  }
}

TEST(DesktopExecValue, GLibReadsBackExactlyTheProgram) {
  TestDir dir;
  for (const Case& c : kCases) {
    EXPECT_EQ(program_glib_reads(dir, c.value), "1:" + c.program) << c.value;
  }
}

TEST(DesktopExecValue, PathsNoEntryCanHoldAreRefused) {
  // A newline would end the Exec key and start a new line in the file.
  EXPECT_EQ(desktop_exec_value("/opt/a\nExec=evil").status().to_string(),
            "/opt/a\nExec=evil cannot be started from a desktop entry: the path holds a control "
            "character");
  EXPECT_EQ(desktop_exec_value("/opt/tab\there").status().to_string(),
            "/opt/tab\there cannot be started from a desktop entry: the path holds a control "
            "character");
  // The invalid byte shows in the message as U+FFFD, encoded EF BF BD.
  EXPECT_EQ(desktop_exec_value("/opt/\xff/x").status().to_string(),
            "/opt/\xEF\xBF\xBD/x cannot be started from a desktop entry: the path is not UTF-8");
}

}  // namespace
}  // namespace vq::platform
