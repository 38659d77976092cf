// Two engines on loopback, one sending with the real sender, the other receiving.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/node/test_engines.h"
#include "core/platform/files.h"
#include "core/storage/filenames.h"
#include "core/transfer/receive/receive_test_support.h"
#include "core/transfer/send/outbox.h"
#include "core/transfer/test_transfers.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;
using node::testing::TestEngine;
using State = api::TransferState;

// Alpha sends to bravo. Bravo saves into its own Downloads folder and, unless a test changes it,
// accepts offers without asking.
class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() : engines_(testing::transfer_layer()) {
    alpha_ = &engines_.add("alpha");
    bravo_ = &engines_.add("bravo");
    {
      auto store = bravo_->node->store.lock();
      store->config.download_dir = downloads().native();
      store->config.auto_accept = true;
    }
    alpha_->see(*bravo_);
    // Runs the loop until alpha's store lists bravo among the peers seen, so each test starts with
    // bravo known to alpha.
    engines_.run_until(
        [&] { return alpha_->node->store.lock()->state.peers_seen.contains(bravo_->id()); });

    fs::create_directories(alpha_->dir / "photos/2024");
    fs::create_directories(alpha_->dir / "empty");
    std::ofstream(alpha_->dir / "notes.txt") << "hello";
    // A 2,500,000-byte pattern two folders deep, next to a small file in photos and an empty
    // folder named empty.
    std::ofstream(alpha_->dir / "photos/2024/x.bin") << big_;
    std::ofstream(alpha_->dir / "photos/y.txt") << "why";
  }

  fs::path downloads() const { return bravo_->dir / "Downloads"; }
  std::string received(const std::string& name) const {
    // Saved names carry the sender's name and the local date as prefixes: notes.txt is saved as
    // alpha__, then the date, then __ and notes.txt.
    return "alpha__" + storage::local_date_text() + "__" + name;
  }
  std::string send(std::vector<std::string> names) {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back((alpha_->dir / n).native());
    // Runs send_files on the loop until it returns. A failure fails the test and yields an empty
    // id.
    Result<std::string> tid =
        engines_.run(send_files(testing::transfers_of(*alpha_), bravo_->id(), paths));
    EXPECT_TRUE(tid.ok()) << tid.status().to_string();
    return tid.ok() ? *tid : "";
  }
  static std::optional<api::TransferSnapshot> last_row(const TestEngine& e,
                                                       const std::string& tid) {
    std::optional<api::TransferSnapshot> last;
    // Scans every transfer event the engine received, so the row returned is the latest published
    // for tid, or none when nothing was published for it.
    for (const auto& t : e.events_of<api::Event::Transfer>()) {
      if (t.transfer.tid == tid) last = t.transfer;
    }
    return last;
  }
  // Runs until both sides of `tid` have ended; returns the sender's last row.
  api::TransferSnapshot finish(const std::string& tid) {
    engines_.run_until([&] {
      auto sent = last_row(*alpha_, tid);
      auto got = last_row(*bravo_, tid);
      // Relies on the state order: kDone and every state after it count as ended, so a rejected
      // row ends the wait too.
      return sent && sent->state >= State::kDone && got && got->state >= State::kDone;
    });
    return *last_row(*alpha_, tid);
  }
  void answer_when_asked(const std::string& tid, bool accept) {
    // Waits for any Offer event on bravo, not one for tid in particular, so a second round must
    // clear bravo's events first.
    engines_.run_until([&] { return !bravo_->events_of<api::Event::Offer>().empty(); });
    testing::transfers_of(*bravo_)->respond_offer(tid, accept);
  }
  std::string content(const fs::path& path) { return *platform::read_file(path, 1 << 24); }

  const std::string big_ = testing::pattern(2'500'000);
  node::testing::TestEngines engines_;
  TestEngine* alpha_ = nullptr;
  TestEngine* bravo_ = nullptr;
};

TEST_F(EndToEnd, AFileAFolderTreeAndAnEmptyFolderArriveIdentical) {
  std::string tid = send({"notes.txt", "photos", "empty"});
  api::TransferSnapshot sent = finish(tid);
  EXPECT_EQ(sent.state, State::kDone) << sent.error.value_or("");
  EXPECT_EQ(last_row(*bravo_, tid)->state, State::kDone);
  EXPECT_EQ(content(downloads() / received("notes.txt")), "hello");
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch does not print two 2.5 MB strings.
  EXPECT_TRUE(content(downloads() / received("photos") / "2024/x.bin") == big_);
  EXPECT_EQ(content(downloads() / received("photos") / "y.txt"), "why");
  EXPECT_TRUE(fs::is_directory(downloads() / received("empty")));
  EXPECT_TRUE(fs::is_empty(downloads() / received("empty")));
  // No partial-download folder is left once the receive has completed.
  EXPECT_FALSE(fs::exists(downloads() / ".parcelwick-partial"));
  EXPECT_TRUE(bravo_->events_of<api::Event::Offer>().empty()) << "accepted by the setting";

  // One chat entry covers the whole transfer. It counts the three top-level items and lists where
  // each was saved, in the order they were sent.
  std::vector<api::Event::Entry> entries = bravo_->events_of<api::Event::Entry>();
  ASSERT_EQ(entries.size(), 1U);
  ASSERT_TRUE(entries[0].entry.file);
  EXPECT_EQ(entries[0].entry.file->count, 3U);
  EXPECT_EQ(entries[0].entry.file->paths,
            (std::vector<std::string>{(downloads() / received("notes.txt")).native(),
                                      (downloads() / received("photos")).native(),
                                      (downloads() / received("empty")).native()}));
}

TEST_F(EndToEnd, TheUsersAnswerDecides) {
  // With auto_accept off and no device policy, bravo asks, and the user's answer decides.
  bravo_->node->store.lock()->config.auto_accept = false;
  std::string declined = send({"notes.txt"});
  answer_when_asked(declined, false);
  api::TransferSnapshot sent = finish(declined);
  EXPECT_EQ(sent.state, State::kRejected);
  EXPECT_EQ(sent.error, "declined");
  EXPECT_FALSE(fs::exists(downloads() / received("notes.txt")));

  // Drops the first round's events, so answer_when_asked waits for the new offer and the order
  // check below sees only the second transfer.
  bravo_->events->clear();
  std::string accepted = send({"notes.txt"});
  answer_when_asked(accepted, true);
  EXPECT_EQ(finish(accepted).state, State::kDone);
  EXPECT_EQ(content(downloads() / received("notes.txt")), "hello");
  // offer_closed, then the chat entry, then the row's end.
  std::vector<std::string> order;
  for (const api::Event& e : *bravo_->events) {
    if (std::holds_alternative<api::Event::OfferClosed>(e.value)) order.push_back("offer_closed");
    if (std::holds_alternative<api::Event::Entry>(e.value)) order.push_back("entry");
    if (const auto* t = std::get_if<api::Event::Transfer>(&e.value)) {
      if (t->transfer.state == State::kDone) order.push_back("done");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"offer_closed", "entry", "done"}));
}

TEST_F(EndToEnd, TheDevicePolicyOutranksTheSetting) {
  {
    auto store = bravo_->node->store.lock();
    store->config.auto_accept = false;
    // A per-device policy of always accept lets the offer through even though auto_accept is off.
    store->state.peers_seen[alpha_->id()].files = storage::FilesPolicy::kAlwaysAccept;
  }
  EXPECT_EQ(finish(send({"notes.txt"})).state, State::kDone);
  EXPECT_TRUE(bravo_->events_of<api::Event::Offer>().empty());

  {
    auto store = bravo_->node->store.lock();
    store->config.auto_accept = true;
    // The reverse: always ask makes bravo ask even though auto_accept is on.
    store->state.peers_seen[alpha_->id()].files = storage::FilesPolicy::kAlwaysAsk;
  }
  std::string asked = send({"notes.txt"});
  answer_when_asked(asked, false);
  EXPECT_EQ(finish(asked).state, State::kRejected);
}

}  // namespace
}  // namespace vq::transfer
