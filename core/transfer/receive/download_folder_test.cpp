/*
 * Tests DownloadFolder through a fixture whose folder reads its free space from the member
 * `free_`, which each test sets between calls, with none meaning the volume cannot be read. The
 * name tests choose names for the sender "laptop" on one fixed date, then check which "__n" suffix
 * each choice gets against the running reservations and what is on disk. The space tests hold
 * claims, move `free_`, then check that has_room and claim_room agree and that owed() falls back
 * to zero once every claim has died. The standing tests record, through each yielding claim's
 * callback, which claims a firm claim displaced and in what order.
 */
#include "core/transfer/receive/download_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

#include "core/platform/test_dir.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// The largest u64, used to drive the sums of need, owed and margin into saturation.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

class DownloadFolderTest : public ::testing::Test {
 protected:
  // Every choice uses the same prefix and date, so the expected names differ only in their cleaned
  // part and their suffix.
  TopNames choose(const std::vector<wire::OfferTop>& tops, Reservation& held) {
    return folder_->choose_local_names(dir_.path(), "laptop", "2024-03-07", tops, held);
  }

  platform::TestDir dir_;
  // The free space the folder reads; none: it cannot be read.
  std::optional<std::uint64_t> free_ = 0;
  // The lambda reads `free_` on every call, so a change between two calls is seen by the next
  // admission; made with make_shared, as DownloadFolder requires.
  std::shared_ptr<DownloadFolder> folder_ =
      std::make_shared<DownloadFolder>([this](const fs::path&) -> Result<std::uint64_t> {
        if (free_) return *free_;
        return Status::error("no such volume");
      });
};

TEST_F(DownloadFolderTest, KeepsRunningReceivesApartAndFreesNamesWhenTheyEnd) {
  const std::vector<wire::OfferTop> report = {{"report.pdf", false}};
  Reservation first;
  // Nothing is reserved or on disk yet, so the first receive gets the name without a suffix.
  EXPECT_EQ(choose(report, first).at("report.pdf"), "laptop__2024-03-07__report.pdf");
  {
    Reservation second;
    Reservation third;
    // The earlier reservations still hold the lower names, so the suffix climbs to __2 and then
    // __3.
    EXPECT_EQ(choose(report, second).at("report.pdf"), "laptop__2024-03-07__report__2.pdf");
    EXPECT_EQ(choose(report, third).at("report.pdf"), "laptop__2024-03-07__report__3.pdf");
  }
  Reservation again;
  // `second` and `third` died at the end of the block, so __2 is free again and is taken before
  // __3.
  EXPECT_EQ(choose(report, again).at("report.pdf"), "laptop__2024-03-07__report__2.pdf");
  // Assigning an empty Reservation releases `first`'s entry, leaving only `again`'s.
  first = Reservation();
  EXPECT_EQ(folder_->reserved_names().size(), 1U);
}

TEST_F(DownloadFolderTest, AvoidsWhatIsOnDiskAndNamesThatCleanAlike) {
  // A folder already on disk takes the plain name, so the offered folder goes to __2.
  fs::create_directory(dir_ / "laptop__2024-03-07__photos");
  Reservation held;
  TopNames names = choose({{"photos", true}, {"a:b", false}, {"a?b", false}}, held);
  EXPECT_EQ(names.at("photos"), "laptop__2024-03-07__photos__2");
  EXPECT_EQ(names.at("a:b"), "laptop__2024-03-07__a_b");
  // "a:b" and "a?b" both clean to "a_b"; the second gets __2 because the first was reserved before
  // it was named.
  EXPECT_EQ(names.at("a?b"), "laptop__2024-03-07__a_b__2");
}

// An offered name is cleaned as a browser upload's is: no control and no character that
// reorders the name survives.
TEST_F(DownloadFolderTest, OfferedNamesLoseControlsAndBidiFormatting) {
  Reservation held;
  TopNames names = choose({{"photo\u202Egpj\u009B.exe", false}, {"\u2066dir\u200F", true}}, held);
  EXPECT_EQ(names.at("photo\u202Egpj\u009B.exe"), "laptop__2024-03-07__photo_gpj_.exe");
  // Each removed character becomes one underscore, so the leading one joins the "__" separator and
  // makes three underscores in a row.
  EXPECT_EQ(names.at("\u2066dir\u200F"), "laptop__2024-03-07___dir_");
}

TEST_F(DownloadFolderTest, ResumedNamesAreHeldByOneReceiveAtATime) {
  Reservation running;
  TopNames names = choose({{"photos", true}}, running);
  Reservation resumed;
  // The running receive reserved the same entry, so the resume is refused and reserves nothing.
  EXPECT_FALSE(folder_->reserve_stored_names(dir_.path(), names, resumed));
  running = Reservation();
  // The same folder spelled with a trailing "." still matches, because entries compare as
  // lexically normal paths.
  EXPECT_TRUE(folder_->reserve_stored_names(dir_.path() / ".", names, resumed));
  EXPECT_TRUE(folder_->reserved_names().contains(dir_ / "laptop__2024-03-07__photos"));
  Reservation other;
  // A fresh choice skips the name the resumed receive now holds.
  EXPECT_EQ(choose({{"photos", true}}, other).at("photos"), "laptop__2024-03-07__photos__2");
}

// An upload saved while a receive holds the name it would take goes beside it, and a file on
// disk is never replaced.
TEST_F(DownloadFolderTest, SavesUnderTheFirstNameNeitherReservedNorOnDisk) {
  Reservation receive;
  EXPECT_EQ(choose({{"photo.jpg", false}}, receive).at("photo.jpg"),
            "laptop__2024-03-07__photo.jpg");
  // With __2 on disk and the plain name reserved, the save below has to go to __3.
  std::ofstream(dir_ / "laptop__2024-03-07__photo__2.jpg") << "mine";
  fs::create_directory(dir_ / "tmp");
  std::ofstream(dir_ / "tmp" / "data") << "upload";
  Result<fs::path> saved = folder_->save_under_free_name(dir_ / "tmp" / "data", dir_.path(),
                                                         "laptop__2024-03-07__photo.jpg");
  ASSERT_TRUE(saved.ok()) << saved.status().to_string();
  EXPECT_EQ(*saved, dir_ / "laptop__2024-03-07__photo__3.jpg");
  // The file was moved, not copied.
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "data"));

  // A source that does not exist makes the move fail.
  Result<fs::path> missing = folder_->save_under_free_name(dir_ / "tmp" / "gone", dir_.path(), "x");
  EXPECT_FALSE(missing.ok());
}

TEST_F(DownloadFolderTest, RoomIsTheFreeSpaceLessWhatIsOwedAndTheMargin) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> free;
    std::uint64_t owed;
    std::uint64_t bytes;
    bool room;
  };
  // Trace of "what others are owed counts": 99 + 1 + margin equals the free space, so it fits;
  // asking 100 instead needs one byte more than there is.
  const Case cases[] = {
      {"exactly the need", kFreeSpaceMargin + 100, 0, 100, true},
      {"one byte short", kFreeSpaceMargin + 99, 0, 100, false},
      {"what others are owed counts", kFreeSpaceMargin + 100, 1, 99, true},
      {"and one byte more does not fit", kFreeSpaceMargin + 100, 1, 100, false},
      {"nothing but the margin", kFreeSpaceMargin - 1, 0, 0, false},
      {"the need saturates", kMax - 1, 0, kMax, false},
      {"so does what is owed", kMax - 1, kMax, 1, false},
      {"an unknown free space is no test", std::nullopt, kMax, kMax, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `free_` is set to the largest value first, so the claim standing for what others are owed is
    // always admitted, whatever the case.
    free_ = kMax;
    std::optional<SpaceClaim> owed = folder_->claim_room(dir_.path(), c.owed);
    ASSERT_TRUE(owed);
    free_ = c.free;
    // has_room and claim_room must give the same answer for the same free space and claims.
    EXPECT_EQ(folder_->has_room(dir_.path(), c.bytes), c.room);
    std::optional<SpaceClaim> claim = folder_->claim_room(dir_.path(), c.bytes);
    EXPECT_EQ(claim.has_value(), c.room);
    // A refused claim leaves nothing behind.
    const std::uint64_t both = c.owed > kMax - c.bytes ? kMax : c.owed + c.bytes;
    EXPECT_EQ(folder_->owed(), c.room ? both : c.owed);
  }
  // Each case's claims died at the end of its iteration.
  EXPECT_EQ(folder_->owed(), 0U);
}

TEST_F(DownloadFolderTest, AClaimOwesWhatIsNotWrittenYetUntilItEnds) {
  // Trace: 200 fits in margin + 300, but another 101 would make 301.
  free_ = kFreeSpaceMargin + 300;
  std::optional<SpaceClaim> first = folder_->claim_room(dir_.path(), 200);
  ASSERT_TRUE(first);
  EXPECT_FALSE(folder_->claim_room(dir_.path(), 101));
  // The disk holds what was written, so the claim owes that much less (never below nothing).
  first->written(50);
  EXPECT_EQ(folder_->owed(), 150U);
  std::optional<SpaceClaim> second = folder_->claim_room(dir_.path(), 150);
  ASSERT_TRUE(second);
  // Writing more than the claim owes leaves it at zero, so only `second`'s 150 remains.
  first->written(1000);
  EXPECT_EQ(folder_->owed(), 150U);
  // A moved claim is still one claim; it ends once, with its last holder.
  SpaceClaim moved = std::move(*second);
  second.reset();
  EXPECT_EQ(folder_->owed(), 150U);
  moved = SpaceClaim();
  EXPECT_EQ(folder_->owed(), 0U);
}

// A new device's claim never keeps a saved device's download or a browser upload out: a
// firm claim that lacks room displaces yielding claims, those owing the most first and no
// more than it needs; nothing else ever makes room for a claim.
TEST_F(DownloadFolderTest, AFirmClaimDisplacesTheYieldingClaimsThatLeaveItNoRoom) {
  using enum ClaimStanding;
  struct Held {
    ClaimStanding standing;
    std::uint64_t owed;
  };
  struct Case {
    const char* what;
    std::vector<Held> held;
    Held claim;
    bool granted;
    std::vector<std::size_t> displaced;  // indices into `held`, in the order they went
  };
  // Trace of "and more when one is not enough": free is margin + 1000 and 900 + 800 is too much;
  // dropping the 400 leaves 1300, and dropping the 300 as well leaves exactly 1000.
  const Case cases[] = {
      {"room for all displaces nothing", {{kYielding, 300}}, {kFirm, 500}, true, {}},
      {"a new device's claim goes for a saved device's",
       {{kYielding, 900}},
       {kFirm, 500},
       true,
       {0}},
      {"those owing the most go first, as many as needed",
       {{kYielding, 300}, {kYielding, 600}, {kYielding, 200}, {kFirm, 100}},
       {kFirm, 300},
       true,
       {1}},
      {"and more when one is not enough",
       {{kYielding, 300}, {kYielding, 400}, {kYielding, 200}},
       {kFirm, 800},
       true,
       {1, 0}},
      {"a firm claim never goes", {{kFirm, 900}}, {kFirm, 500}, false, {}},
      {"no room beside the firm claims: nothing goes",
       {{kFirm, 600}, {kYielding, 300}},
       {kFirm, 500},
       false,
       {}},
      {"a yielding claim displaces nothing", {{kYielding, 900}}, {kYielding, 500}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The held claims are admitted on an unbounded volume; the space is narrowed only for the
    // claim under test.
    free_ = kMax;
    std::vector<std::size_t> displaced;
    std::vector<SpaceClaim> held;
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      std::optional<SpaceClaim> claim =
          folder_->claim_room(dir_.path(), c.held[i].owed, c.held[i].standing,
                              [&displaced, i] { displaced.push_back(i); });
      ASSERT_TRUE(claim);
      held.push_back(std::move(*claim));
    }
    free_ = kFreeSpaceMargin + 1000;
    // has_room counts a firm claim against firm claims only, so it already says yes where
    // claim_room will have to displace first.
    EXPECT_EQ(folder_->has_room(dir_.path(), c.claim.owed, c.claim.standing), c.granted);
    std::optional<SpaceClaim> claim =
        folder_->claim_room(dir_.path(), c.claim.owed, c.claim.standing, [] {});
    EXPECT_EQ(claim.has_value(), c.granted);
    EXPECT_EQ(displaced, c.displaced);
  }
  EXPECT_EQ(folder_->owed(), 0U);
}

// A displaced claim counts against new devices' claims until its receive lets it go, and is
// told once.
TEST_F(DownloadFolderTest, ADisplacedClaimCountsForNewDevicesUntilItEnds) {
  free_ = kFreeSpaceMargin + 1000;
  int told = 0;
  // Trace: the stalled 900 plus the upload's 500 exceed 1000, so the upload displaces it and it is
  // told once.
  std::optional<SpaceClaim> stalled =
      folder_->claim_room(dir_.path(), 900, ClaimStanding::kYielding, [&told] { ++told; });
  ASSERT_TRUE(stalled);
  std::optional<SpaceClaim> upload = folder_->claim_room(dir_.path(), 500);
  ASSERT_TRUE(upload);
  EXPECT_EQ(told, 1);
  // A yielding claim still counts the displaced 900: 900 + 500 + 100 is more than 1000.
  EXPECT_FALSE(folder_->claim_room(dir_.path(), 100, ClaimStanding::kYielding, [] {}));
  // Firm claims count only the upload's 500, so another 500 fits exactly.
  std::optional<SpaceClaim> second = folder_->claim_room(dir_.path(), 500);
  EXPECT_TRUE(second) << "and for none of the saved devices'";
  second.reset();
  stalled.reset();
  // Releasing a displaced claim does not call its callback again.
  EXPECT_EQ(told, 1);
  // Only the upload's 500 is left, so a yielding claim of 100 fits.
  EXPECT_TRUE(folder_->claim_room(dir_.path(), 100, ClaimStanding::kYielding, [] {}));
}

}  // namespace
}  // namespace vq::transfer
