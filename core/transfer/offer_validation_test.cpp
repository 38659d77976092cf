/*
 * Table-driven tests of validate_offer. One test builds offers that sit exactly at every limit and
 * expects no error. The other applies one change per case to a valid base offer and expects the
 * message of the first rule broken. Several cases break more than one rule on purpose, which fixes
 * the order in which the checks run.
 */
#include "core/transfer/offer_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::transfer {
namespace {

using wire::Offer;
using wire::OfferFile;
using wire::OfferTop;

// One folder "P" with one file of 3 bytes: valid.
Offer base_offer() { return Offer{"abc-123", {{"P", true}}, {{"P/x", 3}}, {"P"}, 3}; }

// Empty text stands for an accepted offer.
std::string message(const Offer& offer) {
  Status s = validate_offer(offer);
  return s.ok() ? "" : std::string(s.text());
}

TEST(ValidateOffer, AcceptsOffersWithinTheLimits) {
  EXPECT_EQ(message(base_offer()), "");
  // No files, a total of 0 and an empty folder path are all accepted.
  Offer empty{"t", {{"only-a-folder", true}}, {}, {""}, 0};
  EXPECT_EQ(message(empty), "");

  // Pushes each limit to its edge: a 64-byte tid, 100 tops and a 1,024-byte name. The names "..."
  // and "p" are legal and distinct from ".." and "P".
  Offer wide = base_offer();
  wide.tid = std::string(64, 'Z');
  wide.tops.clear();
  for (int i = 0; i < 100; ++i) wide.tops.push_back({"n" + std::to_string(i), true});
  wide.tops[0].name = "P";
  wide.tops[1].name = std::string(1024, 'n');
  wide.tops[2].name = "...";
  wide.tops[3].name = "p";  // differs from "P" only in case
  wide.tops[4] = {"f", false};
  // Leading, backslash and doubled separators still leave P as the first segment, and "f" is the
  // one file of the file item. Sizes 1 + 1 + 0 + 1, plus 19,996 empty files, give the total of 3.
  wide.files = {{"/P/x", 1}, {"P\\x", 1}, {"P//x", 0}, {"f", 1}};
  wide.files.resize(20'000, OfferFile{"P/y", 0});
  // 20,000 folders of exactly 4,096 bytes, each a single segment outside every file item.
  wide.dirs.assign(20'000, std::string(4096, 'd'));
  wide.total = 3;
  EXPECT_EQ(message(wide), "");

  // As deep and as many path segments as allowed.
  Offer deep{"t", {{"P", true}}, {}, {}, 0};
  std::string deepest = "P";
  for (std::size_t i = 1; i < kMaxPathDepth; ++i) deepest += "/d";
  // 1,000,000 / 256 gives 3,906 files of 256 segments, 999,936 segments in all.
  deep.files.assign(kMaxOfferSegments / kMaxPathDepth, OfferFile{deepest, 0});
  std::string rest = "P";
  // The remainder of 64 goes to one folder, "P" and 63 more segments, making exactly 1,000,000.
  for (std::size_t i = 1; i < kMaxOfferSegments % kMaxPathDepth; ++i) rest += "/x";
  deep.dirs.push_back(rest);
  EXPECT_EQ(message(deep), "");
}

TEST(ValidateOffer, ReportsTheFirstBrokenRule) {
  struct Case {
    const char* what;
    void (*change)(Offer&);
    const char* expected;
  };
  const Case cases[] = {
      {"empty tid", [](Offer& o) { o.tid = ""; }, "bad transfer id"},
      {"65-byte tid", [](Offer& o) { o.tid = std::string(65, 'a'); }, "bad transfer id"},
      {"underscore in tid", [](Offer& o) { o.tid = "a_b"; }, "bad transfer id"},
      {"non-ASCII tid", [](Offer& o) { o.tid = "\xC3\xA9"; }, "bad transfer id"},
      {"tid that climbs", [](Offer& o) { o.tid = "../x"; }, "bad transfer id"},
      {"no tops", [](Offer& o) { o.tops.clear(); }, "bad item list"},
      {"101 tops",
       [](Offer& o) {
         // 101 tops, all named "P", fail the count before any duplicate is seen.
         o.tops.resize(101, OfferTop{"P", false});
       },
       "bad item list"},
      {"20,001 files, all else wrong too",
       [](Offer& o) {
         // The empty paths and the illegal name are never reached, because the file count is
         // checked first.
         o.files.assign(20'001, OfferFile{"", 0});
         o.tops[0].name = "..";
       },
       "too many files"},
      {"20,001 dirs", [](Offer& o) { o.dirs.resize(20'001); }, "too many directories"},
      {"top named ..", [](Offer& o) { o.tops[0].name = ".."; }, "illegal item name"},
      {"top named .", [](Offer& o) { o.tops[0].name = "."; }, "illegal item name"},
      {"empty top", [](Offer& o) { o.tops[0].name = ""; }, "illegal item name"},
      {"top with a slash", [](Offer& o) { o.tops[0].name = "a/P"; }, "illegal item name"},
      {"top with a backslash", [](Offer& o) { o.tops[0].name = "P\\"; }, "illegal item name"},
      {"1,025-byte top", [](Offer& o) { o.tops[0].name = std::string(1025, 'n'); },
       "illegal item name"},
      {"same top twice",
       [](Offer& o) {
         o.tops.push_back({"P", false});
       },
       "duplicate item name"},
      {"empty file path", [](Offer& o) { o.files[0].rel = ""; }, "bad file path"},
      {"4,097-byte file path", [](Offer& o) { o.files[0].rel = "P/" + std::string(4095, 'x'); },
       "bad file path"},
      {"file under another name", [](Offer& o) { o.files[0].rel = "Q/x"; },
       "file outside offered items"},
      {"file under the top in other case", [](Offer& o) { o.files[0].rel = "p/x"; },
       "file outside offered items"},
      {"file path of separators", [](Offer& o) { o.files[0].rel = "/\\//"; },
       "file outside offered items"},
      {"file climbing first", [](Offer& o) { o.files[0].rel = "../P/x"; },
       "file outside offered items"},
      {"sizes past u64",
       [](Offer& o) {
         // The second size passes u64 before the empty third path is looked at.
         o.files = {{"P/a", 1ULL << 63}, {"P/b", 1ULL << 63}, {"", 0}};
       },
       "size overflow"},
      {"4,097-byte dir, sizes off too",
       [](Offer& o) {
         // The folder path check comes before the size total.
         o.dirs.push_back(std::string(4097, 'd'));
         o.total = 99;
       },
       "bad directory path"},
      {"one byte short of total", [](Offer& o) { o.total = 4; }, "size mismatch"},
      {"file item with a file below it",
       [](Offer& o) {
         o.tops.push_back({"F", false});
         // "F/x" starts at the file item but is not its bare name.
         o.files.push_back({"F", 0});
         o.files.push_back({"F/x", 0});
       },
       "bad file item"},
      {"file item twice",
       [](Offer& o) {
         o.tops.push_back({"F", false});
         o.files.push_back({"F", 0});
         o.files.push_back({"F", 0});
       },
       "bad file item"},
      {"file item spelt with a separator",
       [](Offer& o) {
         o.tops.push_back({"F", false});
         o.files.push_back({"/F", 0});
       },
       "bad file item"},
      {"file item without its file",
       [](Offer& o) {
         // The item's count stays at 0.
         o.tops.push_back({"F", false});
       },
       "bad file item"},
      {"folder inside a file item",
       [](Offer& o) {
         o.tops.push_back({"F", false});
         o.files.push_back({"F", 0});
         o.dirs.push_back("F/sub");
       },
       "bad file item"},
      {"folder item's file at the folder itself", [](Offer& o) { o.files[0].rel = "P/./"; },
       "bad file item"},
      {"file path too deep",
       [](Offer& o) {
         // "P" plus 256 segments makes 257, one past kMaxPathDepth.
         o.files[0].rel = "P";
         for (std::size_t i = 1; i <= kMaxPathDepth; ++i) o.files[0].rel += "/x";
       },
       "path too deep"},
      {"folder path too deep, in dots",
       [](Offer& o) {
         o.dirs[0] = "P";
         // "." segments count toward the depth.
         for (std::size_t i = 1; i <= kMaxPathDepth; ++i) o.dirs[0] += "/.";
       },
       "path too deep"},
      {"too many segments in all",
       [](Offer& o) {
         std::string deep = "P";
         for (std::size_t i = 1; i < kMaxPathDepth; ++i) deep += "/d";
         // 3,907 folders of 256 segments give 1,000,192, past 1,000,000 even before the base
         // file's two are added.
         o.dirs.assign(kMaxOfferSegments / kMaxPathDepth + 1, deep);
       },
       "too many path segments"},
  };
  for (const Case& c : cases) {
    Offer offer = base_offer();
    c.change(offer);
    // Each case starts from a fresh base offer.
    EXPECT_EQ(message(offer), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vq::transfer
