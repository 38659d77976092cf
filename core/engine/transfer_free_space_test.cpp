// A peer's transfer and a browser upload into one download folder: the free space must hold
// both, or the later one is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/engine/test_wings.h"
#include "core/engine/transfer_world.h"
#include "core/storage/filenames.h"
#include "core/web/test_server.h"

namespace vq::engine::testing {
namespace {

namespace fs = std::filesystem;
using State = api::TransferState;

constexpr std::size_t kSize = 1000;

// Each of the two fits alone beside the margin; both together do not.
Result<std::uint64_t> room_for_one(const fs::path&) {
  return transfer::kFreeSpaceMargin + kSize + kSize / 2;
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
  web::testing::Reply reply;
  std::atomic<bool> replied = false;
  std::thread browser([&] {
    web::testing::send_all(fd, std::string(kSize, 'u'));
    reply = web::testing::read_to_end(fd);
    replied = true;
  });
  w.run_until([&] { return replied.load(); });
  browser.join();
  ::close(fd);
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
      << reply.bytes;
  EXPECT_EQ(fs::file_size(w.downloads() / ("web__" + storage::local_date_text() + "__u.bin")),
            kSize);
}

}  // namespace
}  // namespace vq::engine::testing
