/*
 * Tests how received items are named: cleaning offered names, where the "__n" suffix goes, cutting
 * a name to leave room for it, composing sender, date and name within the byte limit, and choosing
 * the first name free both on disk and in a reserved set.
 */
#include "core/storage/filenames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "core/platform/test_dir.h"
#include "core/storage/unicode.h"

namespace vq::storage {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Worked cuts: 126 x and ".txt" make 130 characters, so 116 x stay; for "a." and 130 b the
// extension is cut to 20 characters while the head is the first 100 of the whole name, so a second
// "." appears; a leading "." is no extension, so that name is simply cut. Trailing dots go before
// the device check, so "nul." gives "_nul".
TEST(SanitizeFileName, CleansOfferedNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Quarterly report: Q1?.pdf", "Quarterly report_ Q1_.pdf"},
      {"notes.txt. . .", "notes.txt"},
      {"   ", "_"},
      {"", "_"},
      {"..", "_"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b/c", "a_b_c"},
      {std::string("a\0b\x1F\x7F", 5), "a_b__"},
      {"\"*<>|", "_____"},
      {".hidden", ".hidden"},
      {"CON.txt", "_CON.txt"},
      {"Con.TXT", "_Con.TXT"},
      {"PRN", "_PRN"},
      {"Lpt1", "_Lpt1"},
      {"COM1.txt", "_COM1.txt"},
      {"aUx.tar.gz", "_aUx.tar.gz"},
      {"nul.", "_nul"},
      {"com10.txt", "com10.txt"},
      {"com0", "com0"},
      {"con .txt", "con .txt"},
      {"con1", "con1"},
      {"lptX", "lptX"},
      {".con", ".con"},
      {"e\xCC\x81", "\xC3\xA9"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      {std::string(126, 'x') + ".txt", std::string(116, 'x') + ".txt"},
      {"a." + std::string(130, 'b'), "a." + std::string(98, 'b') + "." + std::string(19, 'b')},
      {std::string(200, 'y'), std::string(120, 'y')},
      {std::string(120, 'z'), std::string(120, 'z')},
      {std::string(121, 'z'), std::string(120, 'z')},
      {"." + std::string(120, 'w'), "." + std::string(119, 'w')},
  };
  for (const auto& [offered, clean] : cases) {
    EXPECT_EQ(sanitize_file_name(offered), clean) << offered;
  }
}

// Controls and the characters that reorder text show nothing of themselves, so a saved name
// holding one would not read as what it is: "photo\u202Egpj.exe" shows as "photoexe.jpg".
TEST(SanitizeFileName, ReplacesControlsAndBidiFormattingCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"photo\u202Egpj.exe", "photo_gpj.exe"},         // right-to-left override
      {"a\u202A\u202B\u202C\u202Db", "a____b"},        // embeddings and their end
      {"\u2066x\u2067y\u2068z\u2069", "_x_y_z_"},      // isolates and their end
      {"l\u200Er\u200Fa\u061C", "l_r_a_"},             // the three marks
      {"csi\u009B2J\u0085\u0080\u009F", "csi_2J___"},  // C1 controls
      {"\u202E", "_"},
      // Kept: what is no control and reorders nothing, joiners of scripts and emoji among it.
      {"\u00A0nbsp\u200Czwnj\U0001F468\u200D\U0001F469",
       "\u00A0nbsp\u200Czwnj\U0001F468\u200D\U0001F469"},
      {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},
  };
  for (const auto& [offered, clean] : cases) {
    EXPECT_EQ(sanitize_file_name(offered), clean) << offered;
  }
}

TEST(SanitizeFileName, CountsCharactersAndCapsBytes) {
  // 121 composed characters after NFC: cut by characters, two bytes each.
  std::string accented = repeat("e\xCC\x81", 121);
  EXPECT_EQ(sanitize_file_name(accented), repeat("\xC3\xA9", 120));
  // 120 three-byte characters fit the character limit but not the system's 255 bytes.
  std::string wide = repeat("\xE6\x97\xA5", 119) + ".txt";
  std::string clean = sanitize_file_name(wide);
  EXPECT_LE(clean.size(), kMaxNameBytes);
  // The name has 123 characters, so the head is first cut to 116 (120 less the 4 of ".txt"), then
  // to 251 bytes, which ends on a character boundary at 249: 83 characters, 253 bytes with ".txt".
  EXPECT_EQ(clean, repeat("\xE6\x97\xA5", 83) + ".txt");
}

TEST(NameWithSuffix, GoesBeforeAFilesExtension) {
  EXPECT_EQ(name_with_suffix("report.pdf", "__2", false), "report__2.pdf");
  EXPECT_EQ(name_with_suffix("archive.tar.gz", "__2", false), "archive.tar__2.gz");
  EXPECT_EQ(name_with_suffix(".profile", "__2", false), ".profile__2");
  EXPECT_EQ(name_with_suffix("README", "__2", false), "README__2");
  EXPECT_EQ(name_with_suffix("photos.2023", "__2", true), "photos.2023__2");
}

TEST(WithRoomForSuffix, CutsOnlyANameThatLeavesNoRoom) {
  // 2^64 − 1 has 20 digits, so with its underscores this suffix fills all 22 bytes of
  // kSuffixReserve.
  const std::string largest_suffix = "__18446744073709551615";
  // A cleaned name of 253 bytes.
  std::string wide = sanitize_file_name(repeat("\xE6\x97\xA5", 119) + ".txt");
  std::string roomy = with_room_for_suffix(wide);
  // The limit becomes 255 − 22 = 233 bytes; ".txt" leaves 229 for the head, and the boundary
  // before that falls at 228, 76 characters.
  EXPECT_EQ(roomy, repeat("\xE6\x97\xA5", 76) + ".txt");
  EXPECT_LE(name_with_suffix(roomy, largest_suffix, false).size(), kMaxNameBytes);
  // 116 two-byte characters leave the room.
  const std::string fits = repeat("\xC3\xA9", 116);
  EXPECT_EQ(with_room_for_suffix(fits), fits);
  EXPECT_EQ(with_room_for_suffix("report.pdf"), "report.pdf");
}

TEST(LocalDateText, IsYearMonthDay) {
  EXPECT_TRUE(std::regex_match(local_date_text(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
}

TEST(ReceivedItemName, ComposesAndFitsTheByteLimit) {
  EXPECT_EQ(received_item_name("office_pc", "2025-03-07", "report.pdf"),
            "office_pc__2025-03-07__report.pdf");
  // ". ." cleans to "_", so the name ends in the "__" separator plus that one underscore.
  EXPECT_EQ(received_item_name("web", "2025-03-07", ". ."), "web__2025-03-07___");
  std::string name =
      received_item_name(std::string(32, 's'), "2025-03-07", repeat("\xE6\x97\xA5", 119) + ".txt");
  // The prefix takes 32 + 2 + 10 + 2 = 46 bytes, leaving 255 − 22 − 46 = 187 for the cleaned name:
  // 61 three-byte characters and ".txt", 233 bytes in all.
  EXPECT_TRUE(name.ends_with(".txt"));
  EXPECT_LE(name.size() + std::string("__18446744073709551615").size(), kMaxNameBytes);
  // A name that already fits is not shortened.
  std::string fits = repeat("\xC3\xA9", 60) + ".txt";
  EXPECT_EQ(received_item_name("pc", "2025-03-07", fits), "pc__2025-03-07__" + fits);
}

class FirstFreeName : public ::testing::Test {
 protected:
  void touch(std::string_view name) const { std::ofstream(dir_ / name) << ""; }

  platform::TestDir dir_;
};

TEST_F(FirstFreeName, SkipsNamesOnDiskAndReserved) {
  const std::string base = "pc__2025-03-07__report.pdf";
  // A null reserved function is allowed; only the disk is checked.
  EXPECT_EQ(first_free_name(dir_.path(), base, false, nullptr), base);
  touch(base);
  EXPECT_EQ(first_free_name(dir_.path(), base, false, nullptr), "pc__2025-03-07__report__2.pdf");

  // Reserved paths are skipped like files on disk, so with __2 to __9 reserved the count runs on
  // to __10; they match because both sides are built as folder / name.
  std::set<fs::path> reserved = {dir_ / "pc__2025-03-07__report__2.pdf"};
  for (int n = 3; n <= 9; ++n) {
    reserved.insert(dir_ / ("pc__2025-03-07__report__" + std::to_string(n) + ".pdf"));
  }
  auto is_reserved = [&](const fs::path& p) { return reserved.contains(p); };
  EXPECT_EQ(first_free_name(dir_.path(), base, false, is_reserved),
            "pc__2025-03-07__report__10.pdf");
}

TEST_F(FirstFreeName, DanglingLinkTakesTheName) {
  // The link points nowhere, yet the name is taken since entries are checked without following
  // links; as a folder, the suffix goes at the very end.
  ASSERT_EQ(::symlink("/nonexistent", (dir_ / "pc__2025-03-07__Photos").c_str()), 0);
  EXPECT_EQ(first_free_name(dir_.path(), "pc__2025-03-07__Photos", true, nullptr),
            "pc__2025-03-07__Photos__2");
}

TEST_F(FirstFreeName, LeadingDotOfTheOfferedNameIsNoLongerAnExtension) {
  // ".bashrc" starts with its dot, but in the composed name that dot is no longer first, so it
  // counts as an extension and the suffix goes before it, leaving four underscores in a row.
  std::string base = received_item_name("office_pc", "2025-03-07", ".bashrc");
  EXPECT_EQ(base, "office_pc__2025-03-07__.bashrc");
  touch(base);
  EXPECT_EQ(first_free_name(dir_.path(), base, false, nullptr),
            "office_pc__2025-03-07____2.bashrc");
}

}  // namespace
}  // namespace vq::storage
