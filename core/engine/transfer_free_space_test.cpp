// A peer's transfer and a browser upload into one download folder: the free space must hold
// both, or the later one is refused; but a new device's claim on it never keeps a known
// device's transfer or a browser upload out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/engine/test_wings.h"
#include "core/engine/transfer_world.h"
#include "core/secure/test_peers.h"
#include "core/storage/filenames.h"
#include "core/storage/ids.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/receive/receive_test_support.h"
#include "core/transfer/receive/serve_transfer.h"
#include "core/transfer/test_senders.h"
#include "core/web/test_server.h"

namespace vq::engine::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = api::TransferState;

constexpr std::size_t kSize = 1000;

// Each of the two fits alone beside the margin; both together do not.
Result<std::uint64_t> room_for_one(const fs::path&) {
  return transfer::kFreeSpaceMargin + kSize + kSize / 2;
}

// A browser sends `bytes` on its connection `fd` and reads the reply to its end, while `w`'s
// engines run; then it closes `fd`.
web::testing::Reply browse(TransferWorld& w, int fd, const std::string& bytes) {
  web::testing::Reply reply;
  std::atomic<bool> replied = false;
  std::thread browser([&] {
    web::testing::send_all(fd, bytes);
    reply = web::testing::read_to_end(fd);
    replied = true;
  });
  w.run_until([&] { return replied.load(); });
  browser.join();
  ::close(fd);
  return reply;
}

TEST(TransferFreeSpace, AnUploadUnderWayLeavesNoRoomForAReceiveAcceptedMeanwhile) {
  TransferWorld w(nullptr, nullptr, room_for_one);
  w.make_file("big.bin", std::string(kSize, 'b'));
  api::ConfigPatch ask;
  ask.auto_accept = false;
  w.set_bravo_config(ask);
  w.introduce();
  const std::string tid = w.send({"big.bin"});
  w.run_until([&] { return !TransferWorld::transfers(w.bravo).pending_offers().empty(); });

  // While bravo's user is asked, a browser begins an upload of the same size and waits for
  // the go-ahead before its body.
  Result<api::Reply> started = w.ask(w.bravo, api::Request::WebReceiveStart{});
  ASSERT_TRUE(started.ok()) << started.status().to_string();
  const std::uint16_t port = std::get<api::Reply::WebReceive>(started->value).state.port;
  const std::shared_ptr<web::WebSession> session = wings_of(w.bravo)->web;
  const int fd = web::testing::connect_to(port);
  ASSERT_TRUE(web::testing::send_all(fd, "POST " + session->base_path() +
                                             "/upload?name=u.bin HTTP/1.1\r\n"
                                             "Content-Length: " +
                                             std::to_string(kSize) +
                                             "\r\nExpect: 100-continue\r\n\r\n"));
  w.run_until([&] { return !session->receive_state().uploads.empty(); });

  w.respond_offer(tid, true);
  w.run_until_ended(tid);
  const std::string reason = "not enough free disk space on the receiving device";
  const api::TransferSnapshot got = TransferWorld::rows(w.bravo, tid).back();
  EXPECT_EQ(got.state, State::kRejected);
  EXPECT_EQ(got.error, std::optional<std::string>(reason));
  EXPECT_EQ(TransferWorld::rows(w.alpha, tid).back().state, State::kRejected);
  EXPECT_FALSE(fs::exists(w.downloads() / w.received("big.bin")));

  // The upload that was admitted first is saved whole.
  const web::testing::Reply reply = browse(w, fd, std::string(kSize, 'u'));
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
      << reply.bytes;
  EXPECT_EQ(fs::file_size(w.downloads() / ("web__" + storage::local_date_text() + "__u.bin")),
            kSize);
}

// A browser uploads `body` as `name` to the upload server of `w`'s bravo on `port`, the whole
// request at once; returns the reply.
web::testing::Reply upload(TransferWorld& w, std::uint16_t port, const std::string& name,
                           const std::string& body) {
  const std::shared_ptr<web::WebSession> session = wings_of(w.bravo)->web;
  return browse(w, web::testing::connect_to(port),
                "POST " + session->base_path() + "/upload?name=" + name +
                    " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    body);
}

// A new device offers a file as large as the free space allows, is accepted at once, sends a
// little of it and goes quiet. Its claim on the free space gives way to a browser upload, and,
// once its sender is back and quiet again, to the transfer of a pinned device: both are saved
// whole. Each time the new device's receive ends as a dropped connection does, keeping what it
// received for its sender's next attempt.
TEST(TransferFreeSpace, ANewDevicesClaimGivesWayToAKnownDeviceAndABrowser) {
  constexpr std::uint64_t kRoom = 10'000'000;
  // With its record, it fits; once a hundred bytes of it are written, kSize more does not.
  constexpr std::uint64_t kHuge = kRoom - kSize / 2;
  TransferWorld w(
      nullptr, [](node::NodeOptions& o) { o.tuning.receive_idle_limit = 1h; },
      [](const fs::path&) -> Result<std::uint64_t> { return transfer::kFreeSpaceMargin + kRoom; });
  w.introduce();
  const crypto::KeyPair new_device = secure::testing::key_pair(90);
  const std::string new_device_id = storage::device_id_from_key(new_device.public_key);
  const wire::Offer huge{"stalled", {{"huge.bin", false}}, {{"huge.bin", kHuge}}, {}, kHuge};
  const std::string huge_body = transfer::testing::pattern(200);
  auto stall = [&](std::uint64_t held) {
    transfer::testing::QuietSender quiet = w.engines.run(transfer::testing::quiet_sender(
        w.bravo.address(), huge, huge_body, 100, "127.0.0.2", new_device));
    EXPECT_TRUE(quiet.answer && std::holds_alternative<wire::Frame::Accept>(quiet.answer->value));
    w.run_until([&] {
      std::optional<api::TransferSnapshot> row = TransferWorld::transfers(w.bravo).row("stalled");
      return row && row->state == State::kActive && row->done_bytes == held;
    });
    return quiet;
  };
  auto gave_way = [&](transfer::testing::QuietSender& quiet, std::uint64_t kept) {
    w.engines.run(transfer::testing::frames_until_end(quiet.channel->reader));
    w.run_until_row(w.bravo, "stalled",
                    [](const api::TransferSnapshot& row) { return row.state != State::kActive; });
    const api::TransferSnapshot row = TransferWorld::rows(w.bravo, "stalled").back();
    EXPECT_EQ(row.state, State::kInterrupted);
    EXPECT_EQ(row.error, std::optional<std::string>(transfer::kGaveRoomText));
    const fs::path part =
        transfer::partial_folder_path(w.downloads(), new_device_id, "stalled") / "0.part";
    w.run_until([&] { return fs::exists(part) && fs::file_size(part) == kept; });
  };

  transfer::testing::QuietSender first = stall(100);
  Result<api::Reply> started = w.ask(w.bravo, api::Request::WebReceiveStart{});
  ASSERT_TRUE(started.ok()) << started.status().to_string();
  const std::uint16_t port = std::get<api::Reply::WebReceive>(started->value).state.port;
  const web::testing::Reply reply = upload(w, port, "u.bin", std::string(kSize, 'u'));
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << reply.bytes;
  EXPECT_EQ(fs::file_size(w.downloads() / ("web__" + storage::local_date_text() + "__u.bin")),
            kSize);
  gave_way(first, 100);

  transfer::testing::QuietSender again = stall(200);
  api::PeerPatch pin;
  pin.pinned = true;
  ASSERT_TRUE(w.ask(w.bravo, api::Request::UpdatePeer{w.alpha.id(), pin}).ok());
  w.make_file("big.bin", std::string(kSize, 'b'));
  const std::string tid = w.send({"big.bin"});
  w.run_until_ended(tid);
  EXPECT_EQ(TransferWorld::rows(w.bravo, tid).back().state, State::kDone);
  EXPECT_EQ(TransferWorld::rows(w.alpha, tid).back().state, State::kDone);
  EXPECT_EQ(fs::file_size(w.downloads() / w.received("big.bin")), kSize);
  gave_way(again, 200);
}

}  // namespace
}  // namespace vq::engine::testing
