/*
 * Checks the dropped-path functions with table cases and a FakeDisk whose existence test answers
 * from a fixed set and logs every query, so a test can assert both the result and which paths were
 * asked, in order. path_exists alone runs against a real temporary folder holding a file and two
 * symbolic links.
 */
#include "cli/tui/dropped.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/platform/test_dir.h"

namespace vq::tui {
namespace {

using Paths = std::vector<std::string>;

// An existence test over a fixed set of paths that records what it was asked.
struct FakeDisk {
  std::set<std::string> present;
  // Mutable because test() is const, yet its lambda appends here through the captured this.
  mutable std::vector<std::string> asked;

  ExistsTest test() const {
    // The lambda keeps a pointer to the disk, so the disk must outlive every use of the test it
    // returns.
    return [this](const std::string& p) {
      asked.push_back(p);
      return present.count(p) != 0;
    };
  }
};

TEST(SplitDropped, TurnsWhatATerminalDeliversIntoPaths) {
  struct Case {
    std::string text;
    std::set<std::string> present;
    Paths want;
  };
  // present lists what exists; with an empty set the fallbacks show: quoted Windows paths are
  // split although missing, "a 'b" and "'" are unbalanced and come back whole, and "''" is one
  // empty path.
  const Case cases[] = {
      {"a.txt b.txt", {"a.txt", "b.txt"}, {"a.txt", "b.txt"}},
      {"  a.txt\r\n", {"a.txt"}, {"a.txt"}},
      {"My File.txt", {"My File.txt"}, {"My File.txt"}},
      {R"(C:\Users\me\a b.txt)", {R"(C:\Users\me\a b.txt)"}, {R"(C:\Users\me\a b.txt)"}},
      {R"("C:\Users\me\a b.txt" 'D:\x y.pdf')", {}, {R"(C:\Users\me\a b.txt)", R"(D:\x y.pdf)"}},
      {R"("C:\Program Files\App\")", {}, {R"(C:\Program Files\App\)"}},
      {"a 'b", {}, {"a 'b"}},
      {"''", {}, {""}},
      {"'/tmp/my file'", {"/tmp/my file"}, {"/tmp/my file"}},
      {"/tmp/a\\ b /tmp/c", {"/tmp/a b", "/tmp/c"}, {"/tmp/a b", "/tmp/c"}},
      {"one missing", {"one"}, {"one", "missing"}},
      {"'", {}, {"'"}},
      {"hello \xE4\xB8\x96\xE7\x95\x8C", {}, {"hello", "\xE4\xB8\x96\xE7\x95\x8C"}},
  };
  for (const Case& c : cases) {
    // A fresh disk per case keeps each case's present set and query log apart.
    FakeDisk disk{c.present, {}};
    EXPECT_EQ(split_dropped(c.text, disk.test()), c.want) << c.text;
  }
}

TEST(SplitDropped, BlankTextAndFileListsAskTheDiskNothing) {
  FakeDisk disk;
  EXPECT_EQ(split_dropped("", disk.test()), Paths{});
  EXPECT_EQ(split_dropped(" \t\r\n\xE3\x80\x80", disk.test()), Paths{});  // U+3000 too
  EXPECT_EQ(split_dropped("file:///tmp/a file:///tmp/b", disk.test()), (Paths{"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(split_dropped("file://nohost", disk.test()), Paths{});
  EXPECT_TRUE(disk.asked.empty());
}

TEST(SplitDropped, StopsAskingAtTheFirstMissingWord) {
  FakeDisk disk{{"a", "c"}, {}};
  EXPECT_EQ(split_dropped("a b c", disk.test()), (Paths{"a", "b", "c"}));
  // "a" exists and "b" does not, so word checks stop at "b"; the whole "a b c" is missing too, so
  // the words come back as they are.
  EXPECT_EQ(disk.asked, (Paths{"a", "b", "a b c"}));
}

// A typed line is paths only when every path is written as a drop writes it: a chat word that
// happens to name something in the current folder stays chat.
TEST(TypedPaths, OnlyTheFormsADropGives) {
  struct Case {
    std::string text;
    std::set<std::string> present;
    Paths want;
  };
  // "hello" exists but has no drop form; "/tmp/My File.txt" fails as two words but passes whole;
  // the second "~/notes.txt" fails because only the literal path exists, not the one under home;
  // "~" and "a/b" have no drop form.
  const Case cases[] = {
      {"hello", {"hello"}, {}},
      {"a.txt b.txt", {"a.txt", "b.txt"}, {}},
      {"My File.txt", {"My File.txt"}, {}},
      {"/tmp/a", {"/tmp/a"}, {"/tmp/a"}},
      {"  /tmp/a /tmp/b\r\n", {"/tmp/a", "/tmp/b"}, {"/tmp/a", "/tmp/b"}},
      {"/tmp/a hello", {"/tmp/a", "hello"}, {}},
      {"/tmp/a /tmp/gone", {"/tmp/a"}, {}},
      {"./a.txt ../b", {"./a.txt", "../b"}, {"./a.txt", "../b"}},
      {"'my file.txt'", {"my file.txt"}, {"my file.txt"}},
      {"\"a b\" 'c'", {"a b", "c"}, {"a b", "c"}},
      {"'/tmp/a b' c", {"/tmp/a b", "c"}, {}},
      {"/tmp/a\\ b", {"/tmp/a b"}, {"/tmp/a b"}},
      {"/tmp/My File.txt", {"/tmp/My File.txt"}, {"/tmp/My File.txt"}},  // the whole text
      {"~/notes.txt", {"/home/u/notes.txt"}, {"/home/u/notes.txt"}},
      {"~/notes.txt", {"~/notes.txt"}, {}},  // not the folder "~" here
      {"'~/notes.txt'", {"~/notes.txt"}, {"~/notes.txt"}},
      {"~/My File.txt", {"/home/u/My File.txt"}, {"/home/u/My File.txt"}},
      {"~", {"~", "/home/u"}, {}},
      {"a/b", {"a/b"}, {}},
      {"file:///tmp/a file:///tmp/b", {}, {"/tmp/a", "/tmp/b"}},
      {"file:///tmp/a hello", {"/tmp/a", "hello"}, {}},
      {"file:///tmp/a file://nohost", {"/tmp/a"}, {}},
      {"", {}, {}},
      {R"("/tmp/App\")", {R"(/tmp/App\)"}, {R"(/tmp/App\)"}},  // unbalanced: the whole text
  };
  for (const Case& c : cases) {
    FakeDisk disk{c.present, {}};
    // The home ends in a slash, so "~/notes.txt" must still give "/home/u/notes.txt" with a single
    // slash.
    EXPECT_EQ(typed_paths(c.text, disk.test(), "/home/u/"), c.want) << c.text;
  }
  FakeDisk disk{{"~/notes.txt", "/notes.txt"}, {}};
  // With no home the "~/" form is rejected before any query, so neither present path is returned.
  EXPECT_EQ(typed_paths("~/notes.txt", disk.test(), ""), Paths{}) << "no home, no ~/";
}

TEST(SplitShellWords, QuotesAndEscapes) {
  struct Case {
    std::string text;
    Paths want;
  };
  // \v, \f and U+00A0 are not separators; single quotes keep a backslash; an escaped quote or a
  // last backslash leaves the double quote open, giving no words.
  const Case cases[] = {
      {"", {}},
      {"  a   b  ", {"a", "b"}},
      {"a\tb\nc\rd", {"a", "b", "c", "d"}},
      {"a\vb\fc\xC2\xA0"
       "d",
       {"a\vb\fc\xC2\xA0"
        "d"}},  // only four separators
      {R"(ab"c d"e)", {"abc de"}},
      {R"('a\"b')", {R"(a\"b)"}},
      {R"("a\\b\"c\d")", {R"(a\b"c\d)"}},
      {R"(a\ b\'c\\)", {R"(a b'c\)"}},
      {R"(trailing\)", {R"(trailing\)"}},
      {"''", {""}},
      {R"("")", {""}},
      {"a '' b", {"a", "", "b"}},
      {"one 'open", {}},
      {R"(one "open)", {}},
      {R"("ends in \")", {}},
      {R"("ends in \)", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_shell_words(c.text), c.want) << c.text;
}

TEST(FileUrlPaths, DecodesAddresses) {
  struct Case {
    std::string text;
    Paths want;
  };
  // Here "notes.txt" is skipped, a host such as "server" is dropped, and "1:" is no drive letter
  // so its slash stays.
  const Case cases[] = {
      {"FILE:///C:/My%20Docs/a+b.txt", {"C:/My Docs/a+b.txt"}},
      {"file://localhost/home/u/x.txt", {"/home/u/x.txt"}},
      {"file://server/share/x.txt", {"/share/x.txt"}},
      {"file:///tmp/a notes.txt file:///tmp/b", {"/tmp/a", "/tmp/b"}},
      {"file:///tmp/a\r\nfile:///tmp/b", {"/tmp/a", "/tmp/b"}},
      {"file://nohost", {}},
      {"file://", {}},
      {"file:///a%zz", {}},
      {"file:///%FF", {}},
      {"file:///C:", {"C:"}},
      {"file:///1:/x", {"/1:/x"}},
      {"file:///caf%C3%A9", {"/caf\xC3\xA9"}},
      {"fil\xC3\xA9:///x file:///y", {"/y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(file_url_paths(c.text), c.want) << c.text;
}

TEST(PathExists, FollowsLinksAndTreatsEveryFailureAsAbsence) {
  platform::TestDir dir;
  const std::string file = (dir / "f").string();
  std::ofstream(file) << "x";
  std::filesystem::create_symlink(file, dir / "link");
  // The second link points at a name that never exists.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_TRUE(path_exists(file));
  EXPECT_TRUE(path_exists(dir.path().string()));
  EXPECT_TRUE(path_exists((dir / "link").string()));
  EXPECT_FALSE(path_exists((dir / "dangling").string()));
  EXPECT_FALSE(path_exists((dir / "missing").string()));
  EXPECT_FALSE(path_exists(""));
  // A NUL inside the name must not let stat see only the file's path before it.
  EXPECT_FALSE(path_exists(file + std::string(1, '\0') + "x"));
}

}  // namespace
}  // namespace vq::tui
