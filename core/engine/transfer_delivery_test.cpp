// File transfers between two engines, asked for and answered through the request dispatcher:
// what arrives, under which names, what both histories record, and who decides on an offer.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/ip/address.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/transfer_world.h"
#include "core/node/new_devices.h"
#include "core/node/peer_updates.h"
#include "core/node/peers.h"
#include "core/node/standing.h"
#include "core/platform/files.h"
#include "core/transfer/receive/receive_test_support.h"

namespace vq::engine::testing {
namespace {

namespace fs = std::filesystem;
using State = api::TransferState;
using storage::FilesPolicy;

class TransferDelivery : public ::testing::Test {
 protected:
  // Alpha's items cover a plain file, a tree with a nested 2.5 MB file, a hidden empty file and an
  // empty subfolder, and an empty top-level folder. introduce() pairs the engines before any send.
  TransferDelivery() {
    w_.make_file("notes.txt", "hello");
    w_.make_file("photos/2024/x.bin", transfer::testing::pattern(2'500'000));
    w_.make_file("photos/y.txt", "why");
    w_.make_file("photos/.hidden", "");
    fs::create_directories(w_.alpha.dir / "photos/raw/empty");
    fs::create_directories(w_.alpha.dir / "empty");
    w_.introduce();
  }

  TransferWorld w_;
};

// Sends three items at once; each must arrive as an identical tree under its saved name.
TEST_F(TransferDelivery, AFileAFolderTreeAndAnEmptyFolderArriveWithBothHistories) {
  std::string tid = w_.send({"notes.txt", "photos", "empty"});
  w_.run_until_ended(tid);

  const std::vector<std::string> items = {"notes.txt", "photos", "empty"};
  std::vector<std::string> sources;
  std::vector<std::string> saved;
  for (const std::string& item : items) {
    sources.push_back((w_.alpha.dir / item).native());
    // received() gives the name an item is saved under in bravo's download folder; same_tree
    // compares the source with it.
    saved.push_back((w_.downloads() / w_.received(item)).native());
    EXPECT_TRUE(same_tree(sources.back(), saved.back())) << item;
  }
  std::vector<std::string> downloads = *platform::list_directory(w_.downloads());
  std::sort(downloads.begin(), downloads.end());
  std::vector<std::string> expected = {w_.received("empty"), w_.received("notes.txt"),
                                       w_.received("photos")};
  // Sorted, the listing must hold just the three saved items, so the transfer's partial folder is
  // gone.
  EXPECT_EQ(downloads, expected) << "no partial folder is left";
  EXPECT_FALSE(fs::exists(w_.outbox_file(tid)));

  // Both rows and both conversations tell the same transfer, each from its own side.
  const std::string label = "3 items (4 files)";
  const std::uint64_t total = 5 + 2'500'000 + 3;
  struct Side {
    TestEngine& engine;
    storage::Direction dir;
    std::string peer_id;
    std::string peer_name;
    std::vector<std::string> paths;
    bool delivered;
  };
  // Alpha's row and entry list the source paths and are marked delivered; bravo's list the saved
  // paths and are not.
  const Side sides[] = {
      {w_.alpha, storage::Direction::kOut, w_.bravo.id(), "bravo", sources, true},
      {w_.bravo, storage::Direction::kIn, w_.alpha.id(), "alpha", saved, false},
  };
  for (const Side& side : sides) {
    api::TransferSnapshot row = TransferWorld::rows(side.engine, tid).back();
    // started_at is copied from the row itself, as it cannot be predicted; every other field must
    // match.
    api::TransferSnapshot done{.tid = tid,
                               .dir = side.dir,
                               .peer_id = side.peer_id,
                               .peer_name = side.peer_name,
                               .label = label,
                               .total_bytes = total,
                               .done_bytes = total,
                               .file_count = 4,
                               .files_done = 4,
                               .current_file = "",
                               .state = State::kDone,
                               .error = std::nullopt,
                               .paths = side.paths,
                               .started_at = row.started_at};
    EXPECT_EQ(row, done);
    std::vector<storage::ChatEntry> history = w_.history(side.engine);
    ASSERT_EQ(history.size(), 1U);
    // On both sides the sender is alpha, and the conversation is keyed by the other device's id.
    // mid is the transfer id, and ts is taken from the entry.
    storage::ChatEntry entry{.kind = storage::EntryKind::kFile,
                             .dir = side.dir,
                             .conv = side.peer_id,
                             .sender_id = w_.alpha.id(),
                             .sender_name = "alpha",
                             .text = std::nullopt,
                             .file = storage::FileSummary{label, total, 4, side.paths},
                             .ts = history[0].ts,
                             .mid = tid,
                             .delivered = side.delivered};
    EXPECT_EQ(history[0], entry);
  }
}

TEST_F(TransferDelivery, TheEntryOfFilesAcceptedByTheSettingOutlivesARestart) {
  // Bravo never acted towards alpha: its setting accepted the files.
  std::string tid = w_.send({"notes.txt"});
  w_.run_until_ended(tid);
  ASSERT_EQ(TransferWorld::rows(w_.bravo, tid).back().state, State::kDone);
  // Both engines stop, so alpha cannot introduce itself again; what bravo shows after its restart
  // comes from what it stored.
  w_.engines.shut_down(w_.alpha);
  w_.engines.shut_down(w_.bravo);
  w_.engines.restart(w_.bravo);
  std::vector<storage::ChatEntry> history = w_.history(w_.bravo);
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history[0].mid, tid);
  ASSERT_TRUE(history[0].file);
  EXPECT_EQ(history[0].file->paths,
            std::vector<std::string>{(w_.downloads() / w_.received("notes.txt")).native()});
  // Alpha still appears among bravo's peers, though bravo never acted towards it.
  std::vector<api::PeerInfo> listed = node::list_peers(*w_.bravo.node);
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].id, w_.alpha.id());
}

TEST_F(TransferDelivery, ItemsSentAgainArriveBesideTheFirstUnderSuffixedNames) {
  for (int round = 1; round <= 3; ++round) {
    std::string tid = w_.send({"notes.txt"});
    w_.run_until_ended(tid);
    // The rounds give notes.txt, notes__2.txt and notes__3.txt: the suffix starts at 2 and goes
    // before the extension.
    std::string suffix = round == 1 ? "" : "__" + std::to_string(round);
    std::string name = w_.received("notes" + suffix + ".txt");
    EXPECT_EQ(*platform::read_file(w_.downloads() / name, 100), "hello");
    std::vector<storage::ChatEntry> in = w_.history(w_.bravo);
    ASSERT_EQ(in.size(), static_cast<std::size_t>(round));
    EXPECT_EQ(in.back().file->label, name) << "one item is labelled by its saved name";
  }
  // Folders are suffixed the same way: the second photos arrives as photos__2 beside the first.
  for (int round = 1; round <= 2; ++round) w_.run_until_ended(w_.send({"photos"}));
  EXPECT_TRUE(same_tree(w_.alpha.dir / "photos", w_.downloads() / w_.received("photos")));
  EXPECT_TRUE(same_tree(w_.alpha.dir / "photos", w_.downloads() / w_.received("photos__2")));
}

// Who decides on an offer: the device's files policy, then the auto-accept setting; when the
// user is asked, the answer given through respond_offer.
TEST_F(TransferDelivery, ThePolicyTheSettingAndTheUsersAnswerDecide) {
  struct Case {
    FilesPolicy policy;
    bool auto_accept;
    std::optional<bool> answer;  // none: not asked
  };
  // kFollowSettings defers to auto_accept, kAlwaysAccept accepts even with auto_accept off, and
  // kAlwaysAsk asks even with it on.
  const Case cases[] = {
      {FilesPolicy::kFollowSettings, true, std::nullopt},
      {FilesPolicy::kFollowSettings, false, false},
      {FilesPolicy::kAlwaysAccept, false, std::nullopt},
      {FilesPolicy::kAlwaysAccept, true, std::nullopt},
      {FilesPolicy::kAlwaysAsk, true, true},
      {FilesPolicy::kAlwaysAsk, false, false},
  };
  // Counts accepted sends over all cases, as histories are not cleared between them.
  std::size_t entries = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "policy " << static_cast<int>(c.policy) << ", auto_accept " << c.auto_accept);
    api::ConfigPatch setting;
    setting.auto_accept = c.auto_accept;
    w_.set_bravo_config(setting);
    w_.set_policy(c.policy);
    // Cleared events and an emptied download folder let each case count only its own offer and
    // find notes.txt saved unsuffixed.
    w_.bravo.events->clear();
    fs::remove_all(w_.downloads());

    std::string tid = w_.send({"notes.txt"});
    if (c.answer) {
      w_.run_until([&] { return !w_.bravo.events_of<api::Event::Offer>().empty(); });
      api::PendingOffer asked = w_.bravo.events_of<api::Event::Offer>()[0].offer;
      // The offer shows the transfer id, alpha as sender, notes.txt as label, 5 bytes and 1 file.
      EXPECT_EQ(asked, (api::PendingOffer{tid, w_.alpha.id(), "alpha", "notes.txt", 5, 1}));
      w_.respond_offer(tid, *c.answer);
    }
    w_.run_until_ended(tid);

    // Cases where the user is not asked are accepted.
    bool accepted = c.answer.value_or(true);
    api::TransferSnapshot sent = TransferWorld::rows(w_.alpha, tid).back();
    api::TransferSnapshot got = TransferWorld::rows(w_.bravo, tid).back();
    EXPECT_EQ(sent.state, accepted ? State::kDone : State::kRejected);
    EXPECT_EQ(got.state, accepted ? State::kDone : State::kRejected);
    std::optional<std::string> reason;
    if (!accepted) reason = "declined";
    EXPECT_EQ(sent.error, reason);
    EXPECT_EQ(got.error, reason);
    // Exactly one Offer and one OfferClosed event appear when the user is asked, and none
    // otherwise.
    EXPECT_EQ(w_.bravo.events_of<api::Event::Offer>().size(), c.answer ? 1U : 0U);
    EXPECT_EQ(w_.bravo.events_of<api::Event::OfferClosed>().size(), c.answer ? 1U : 0U);
    EXPECT_EQ(fs::exists(w_.downloads() / w_.received("notes.txt")), accepted);
    EXPECT_FALSE(fs::exists(w_.partial_folder(tid)));
    EXPECT_FALSE(fs::exists(w_.outbox_file(tid)));
    if (accepted) ++entries;
    EXPECT_EQ(w_.history(w_.alpha).size(), entries) << "a declined send is not recorded";
    EXPECT_EQ(w_.history(w_.bravo).size(), entries);
  }
}

TEST(TransferSenderGone, TheEntryOfItsFilesIsRecordedThoughItsSenderWentMidTransfer) {
  // Alpha does not dial again once bravo let it go; bravo keeps one new device at an address.
  TransferWorld w(
      [](node::NodeOptions& o) { o.tuning.reconnect_delays.fill(std::chrono::hours(1)); },
      [](node::NodeOptions& o) { o.new_devices.count_per_address = 1; });
  w.make_file("notes.txt", "hello");
  w.introduce();
  std::string tid = w.send({"notes.txt"});
  // Waits until bravo has alpha's transfer under way as a new device's, so the next step happens
  // mid-transfer.
  w.engines.run_until(
      [&] { return w.bravo.node->new_devices.under_way.lock()->contains(w.alpha.id()); },
      "alpha's transfer under way at bravo");
  // Another new device greets from alpha's address, where alpha is the only one that can go.
  wire::Hello hello = node::make_hello(*w.bravo.node, wire::ConnectionKind::kChat);
  ASSERT_TRUE(
      node::remember_peer(*w.bravo.node, "another", hello, asio::ip::make_address("127.0.0.1")));
  ASSERT_EQ(node::device_standing(*w.bravo.node, w.alpha.id()), node::Standing::kUnknown);

  w.run_until_ended(tid);
  // The transfer still completes at bravo, and its one history entry is recorded though the sender
  // was forgotten meanwhile.
  ASSERT_EQ(TransferWorld::rows(w.bravo, tid).back().state, State::kDone);
  std::vector<storage::ChatEntry> history = w.history(w.bravo);
  ASSERT_EQ(history.size(), 1U) << "the file has no entry saying who sent it";
  EXPECT_EQ(history[0].mid, tid);
  // Finishing the transfer leaves alpha standing as a new device and listed among bravo's peers.
  EXPECT_EQ(node::device_standing(*w.bravo.node, w.alpha.id()), node::Standing::kNew);
  std::vector<api::PeerInfo> listed = node::list_peers(*w.bravo.node);
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [&](const api::PeerInfo& p) { return p.id == w.alpha.id(); }));
}

}  // namespace
}  // namespace vq::engine::testing
