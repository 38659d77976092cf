/*
 * Checks name choice against a real temporary folder, with a fresh reserved set for each test.
 * Names held by a live Reservation are skipped and freed again when it dies. Names taken on disk,
 * or by an earlier item that cleans alike, get a suffix. Stored names can be reserved by only one
 * receive at a time.
 */
#include "core/transfer/receive/local_names.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/test_dir.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

class LocalNamesTest : public ::testing::Test {
 protected:
  TopNames choose(const std::vector<wire::OfferTop>& tops, Reservation& held) {
    return choose_local_names(reserved_, dir_.path(), "laptop", "2024-03-07", tops, held);
  }

  platform::TestDir dir_;
  std::shared_ptr<ReservedPaths> reserved_ = std::make_shared<ReservedPaths>();
};

TEST_F(LocalNamesTest, KeepsRunningReceivesApartAndFreesNamesWhenTheyEnd) {
  const std::vector<wire::OfferTop> report = {{"report.pdf", false}};
  Reservation first;
  EXPECT_EQ(choose(report, first).at("report.pdf"), "laptop__2024-03-07__report.pdf");
  {
    Reservation second;
    Reservation third;
    // While `first` holds the base name, each further receive takes the next free suffix.
    EXPECT_EQ(choose(report, second).at("report.pdf"), "laptop__2024-03-07__report__2.pdf");
    EXPECT_EQ(choose(report, third).at("report.pdf"), "laptop__2024-03-07__report__3.pdf");
  }
  // Leaving the block destroyed `second` and `third`, so "__2" is free again and is chosen before
  // "__3".
  Reservation again;
  EXPECT_EQ(choose(report, again).at("report.pdf"), "laptop__2024-03-07__report__2.pdf");
  // Assigning an empty Reservation releases `first`'s entry, which leaves only `again`'s "__2" in
  // the set.
  first = Reservation();
  EXPECT_EQ(reserved_->lock()->size(), 1U);
}

TEST_F(LocalNamesTest, AvoidsWhatIsOnDiskAndNamesThatCleanAlike) {
  // A folder already on disk takes the base name, so "photos" moves on to "__2".
  fs::create_directory(dir_ / "laptop__2024-03-07__photos");
  Reservation held;
  TopNames names = choose({{"photos", true}, {"a:b", false}, {"a?b", false}}, held);
  EXPECT_EQ(names.at("photos"), "laptop__2024-03-07__photos__2");
  // Both ':' and '?' clean to '_'. The first item reserves the base name before the second is
  // named, so the second gets "__2".
  EXPECT_EQ(names.at("a:b"), "laptop__2024-03-07__a_b");
  EXPECT_EQ(names.at("a?b"), "laptop__2024-03-07__a_b__2");
}

// An offered name is cleaned as a browser upload's is: no control and no character that
// reorders the name survives.
TEST_F(LocalNamesTest, OfferedNamesLoseControlsAndBidiFormatting) {
  Reservation held;
  TopNames names = choose({{"photo\u202Egpj\u009B.exe", false}, {"\u2066dir\u200F", true}}, held);
  EXPECT_EQ(names.at("photo\u202Egpj\u009B.exe"), "laptop__2024-03-07__photo_gpj_.exe");
  EXPECT_EQ(names.at("\u2066dir\u200F"), "laptop__2024-03-07___dir_");
}

TEST_F(LocalNamesTest, ResumedNamesAreHeldByOneReceiveAtATime) {
  Reservation running;
  TopNames names = choose({{"photos", true}}, running);
  Reservation resumed;
  // `running` still holds this entry, so the claim fails and reserves nothing.
  EXPECT_FALSE(reserve_stored_names(reserved_, dir_.path(), names, resumed));
  running = Reservation();
  // The "." in the folder path normalizes away, so the entries match the ones `running` had
  // released.
  EXPECT_TRUE(reserve_stored_names(reserved_, dir_.path() / ".", names, resumed));
  EXPECT_TRUE(reserved_->lock()->contains(dir_ / "laptop__2024-03-07__photos"));
  Reservation other;
  // `resumed` now holds the base name, so a fresh choice takes "__2".
  EXPECT_EQ(choose({{"photos", true}}, other).at("photos"), "laptop__2024-03-07__photos__2");
}

}  // namespace
}  // namespace vq::transfer
