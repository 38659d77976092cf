/*
 * Checks offered-path mapping against a fixed pair of top-level names. It covers cleaning and
 * lookup, segment walking and the one-component rule. It also covers how local_file_paths suffixes
 * paths that clean alike, keeps suffixed names within the byte limit and stays correct over many
 * copies.
 */
#include "core/transfer/offered_path.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

const TopNames kNames = {{"photos", "L"}, {"report.pdf", "laptop__2024-03-07__report.pdf"}};

TEST(MapOfferedPath, PutsTheLocalNameFirstAndCleansTheRest) {
  // The cases cover both separators, "." and empty segments, ".." runs that are dropped instead of
  // climbing, names the sanitizer alters, control bytes that each become "_", and a trailing
  // separator that adds nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"photos/2024/x.jpg", "L/2024/x.jpg"},
      {"\\photos\\a//.\\b\\..\\c.txt", "L/a/b/c.txt"},
      {"photos/../../../etc/passwd", "L/etc/passwd"},
      {"photos/a/../../b", "L/a/b"},
      {"photos/con.txt", "L/_con.txt"},
      {"photos/a:b?", "L/a_b_"},
      {"photos/...", "L/_"},
      {std::string("photos/a\nb\x1b[2J"), "L/a_b_[2J"},
      {"report.pdf", "laptop__2024-03-07__report.pdf"},
      {"photos/", "L"},
  };
  for (const auto& [rel, local] : cases) {
    std::optional<fs::path> mapped = map_offered_path(rel, kNames);
    ASSERT_TRUE(mapped) << rel;
    EXPECT_EQ(mapped->native(), local) << rel;
    // Every component of a mapped path must itself pass is_plain_name.
    for (const fs::path& part : *mapped) {
      EXPECT_TRUE(is_plain_name(part.native())) << rel;
    }
  }
}

TEST(MapOfferedPath, RefusesWhatBelongsToNoOfferedItem) {
  // Lookup is byte for byte on the raw first segment. So a change of case, an unknown name and a
  // leading "." or ".." all fail, as does input with no segment at all.
  for (std::string rel : {"", "//\\", "Photos/x", "other/x", "../photos/x", "./photos/x"}) {
    EXPECT_FALSE(map_offered_path(rel, kNames)) << rel;
  }
  EXPECT_FALSE(map_offered_path("photos/x", {}));
}

TEST(NextPathSegment, YieldsCleanedSegmentsUntilTheEnd) {
  // Traced: "a" is kept, the empty and "." segments are skipped, "b:c" becomes "b_c", ".." is
  // skipped and "d" is kept.
  std::string_view rest = "/a//./b:c\\..\\d";
  std::vector<std::string> segments;
  while (std::optional<std::string> s = next_path_segment(rest)) segments.push_back(*s);
  EXPECT_EQ(segments, (std::vector<std::string>{"a", "b_c", "d"}));
  EXPECT_TRUE(rest.empty());
}

TEST(IsPlainName, AcceptsOneComponentOnly) {
  EXPECT_TRUE(is_plain_name("laptop__2024-03-07__photos"));
  // A name of 255 bytes passes and one of 256 fails, which puts the limit at 255.
  EXPECT_TRUE(is_plain_name(std::string(255, 'n')));
  const std::string refused[] = {
      "", ".", "..", "a/b", "/abs", std::string("a\0b", 3), std::string(256, 'n')};
  for (const std::string& name : refused) {
    EXPECT_FALSE(is_plain_name(name)) << name;
  }
}

TEST(LocalFilePaths, GivesPathsThatCleanAlikeTheirOwnNames) {
  std::vector<wire::OfferFile> files = {
      {"photos/a:b.txt", 1},    {"photos/a?b.txt", 1}, {"photos/./a_b.txt", 1},
      {"photos/a_b__2.txt", 1}, {"photos/c.txt", 1},   {"elsewhere/c.txt", 1},
  };
  std::vector<std::optional<fs::path>> paths = local_file_paths(files, kNames);
  ASSERT_EQ(paths.size(), files.size());
  // File 0 keeps "a_b.txt". Files 1 and 2 clean to the same name and take n = 2 and 3. File 3
  // cleans to "a_b__2.txt", which file 1 already holds, so it gets a counter of its own.
  EXPECT_EQ(paths[0]->native(), "L/a_b.txt");
  EXPECT_EQ(paths[1]->native(), "L/a_b__2.txt");
  EXPECT_EQ(paths[2]->native(), "L/a_b__3.txt");
  EXPECT_EQ(paths[3]->native(), "L/a_b__2__2.txt");
  EXPECT_EQ(paths[4]->native(), "L/c.txt");
  EXPECT_FALSE(paths[5]);
  // A resumed download finds every file where the first attempt put it.
  EXPECT_EQ(local_file_paths(files, kNames), paths);
}

TEST(LocalFilePaths, SuffixedNamesStayWithinTheByteLimit) {
  // 119 three-byte characters clean to a name of 253 bytes: "__2" behind its stem would make
  // a name the file system refuses.
  std::string wide;
  for (int i = 0; i < 119; ++i) wide += "\xE6\x97\xA5";
  // These are three spellings of one path, so two of them need suffixes and the long stem must be
  // cut to make room for them.
  std::vector<wire::OfferFile> files = {{"photos/" + wide + ".txt", 1},
                                        {"photos/./" + wide + ".txt", 1},
                                        {"photos//" + wide + ".txt", 1}};
  std::vector<std::optional<fs::path>> paths = local_file_paths(files, kNames);
  ASSERT_EQ(paths.size(), files.size());
  std::set<std::string> distinct;
  for (const auto& path : paths) {
    ASSERT_TRUE(path);
    for (const fs::path& part : *path) EXPECT_TRUE(is_plain_name(part.native())) << *path;
    EXPECT_TRUE(path->filename().native().ends_with(".txt")) << *path;
    distinct.insert(path->native());
  }
  EXPECT_EQ(distinct.size(), files.size());
  EXPECT_TRUE(paths[1]->filename().native().ends_with("__2.txt"));
  EXPECT_TRUE(paths[2]->filename().native().ends_with("__3.txt"));
}

TEST(LocalFilePaths, NamesManyEqualPathsInTurn) {
  std::vector<wire::OfferFile> files(20'000, wire::OfferFile{"photos/x.jpg", 1});
  files[5].rel = "photos/x__3.jpg";  // takes the name the third copy would have had
  std::vector<std::optional<fs::path>> paths = local_file_paths(files, kNames);
  EXPECT_EQ(paths[0]->native(), "L/x.jpg");
  EXPECT_EQ(paths[1]->native(), "L/x__2.jpg");
  EXPECT_EQ(paths[2]->native(), "L/x__3.jpg");
  EXPECT_EQ(paths[5]->native(), "L/x__3__2.jpg");
  // File 5 took nothing from the counter for "x.jpg". That counter stands at 6 after file 4 took
  // 5, so from file 6 on, each file k gets "x__k".
  EXPECT_EQ(paths[6]->native(), "L/x__6.jpg");
  EXPECT_EQ(paths.back()->native(), "L/x__19999.jpg");
  std::set<std::string> distinct;
  for (const auto& path : paths) distinct.insert(path->native());
  EXPECT_EQ(distinct.size(), files.size());
}

}  // namespace
}  // namespace vq::transfer
