/*
 * Checks that request lines keep their request and id through text and back, and that a line which
 * cannot be read still keeps its id when its parsed object holds one usable id.
 */
#include "ipc/request_line.h"

#include <gtest/gtest.h>

namespace vq::ipc {
namespace {

using api::Request;

TEST(RequestLine, CarriesTheRequestAndItsId) {
  std::string out;
  write_request_line(RequestLine{7, Request{Request::Quit{}}}, out);
  // The largest uint64 is written in full digits, not rounded or signed.
  write_request_line(RequestLine{18446744073709551615u, Request{Request::ForgetPeer{"x"}}}, out);
  EXPECT_EQ(out,
            "{\"id\":7,\"req\":{\"type\":\"quit\"}}\n"
            "{\"id\":18446744073709551615,\"req\":{\"type\":\"forget_peer\",\"id\":\"x\"}}\n");

  // Keys may come in any order: req before id still reads.
  auto line = read_request_line(R"({"req":{"type":"mark_read","conv":"c"},"id":3})");
  ASSERT_TRUE(std::holds_alternative<RequestLine>(line));
  EXPECT_EQ(std::get<RequestLine>(line), (RequestLine{3, Request{Request::MarkRead{"c"}}}));
}

TEST(RequestLine, KeepsTheIdOfALineItCannotRead) {
  struct Case {
    std::string text;
    std::string error;
    std::optional<std::uint64_t> id;
  };
  // An id is kept only when the text parses and holds exactly one id that reads as a uint64, so
  // trailing text, -1 or a repeated id give none, while a bad or missing req keeps 4, 5 and 6;
  // each error text is the JSON reader's own.
  const Case cases[] = {
      {R"({"req":{"type":"quit"}})", "missing field `id`", std::nullopt},
      {R"({"id":1,"req":{"type":"quit"}} {})", "trailing characters", std::nullopt},
      {R"({"id":-1,"req":{"type":"quit"}})", "invalid value: integer `-1`, expected u64",
       std::nullopt},
      {R"({"id":4,"id":4,"req":{"type":"quit"}})", "duplicate field `id`", std::nullopt},
      {R"({"id":4,"req":{"type":"launch"}})",
       "unknown variant `launch`, expected one of `hello`, "
       "`history`, `send_message`, `send_files`, `cancel_transfer`, `respond_offer`, "
       "`mark_read`, `update_config`, `add_peer`, `add_from_link`, `connect_link`, "
       "`update_peer`, `forget_peer`, `forget_unused_peers`, `web_receive_start`, "
       "`web_receive_stop`, `set_focus`, `open_window`, `check_for_update`, `install_update`, "
       "`quit`",
       4},
      {R"({"id":5,"req":{"type":"history","conv":"everyone"}})", "missing field `limit`", 5},
      {R"({"id":6})", "missing field `req`", 6},
  };
  // Every case must fail, and fail with both the exact text and the exact id.
  for (const Case& c : cases) {
    auto line = read_request_line(c.text);
    ASSERT_TRUE(std::holds_alternative<UnreadableRequest>(line)) << c.text;
    const UnreadableRequest& bad = std::get<UnreadableRequest>(line);
    EXPECT_FALSE(bad.error.ok()) << c.text;
    EXPECT_EQ(bad.error.to_string(), c.error) << c.text;
    EXPECT_EQ(bad.id, c.id) << c.text;
  }
}

}  // namespace
}  // namespace vq::ipc
