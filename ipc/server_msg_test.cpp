/*
 * Checks that each of the five forms is written as its expected text and read back equal, and that
 * read_server_msg takes the first form that fits, reports the parser's or the no-match failure
 * otherwise, and names a request only for a failed reply that still carries one usable id.
 */
#include "ipc/server_msg.h"

#include <gtest/gtest.h>

#include "core/api/record_test_util.h"

namespace vq::ipc {
namespace {

using api::Event;
using api::Reply;
using api::testing::Sample;

TEST(ServerMsg, WritesEveryForm) {
  // Each sample is a value and its exact text; both directions are checked, so the text must be
  // the writer's own form.
  const Sample<ServerMsg> cases[] = {
      {ServerMsg{ServerMsg::Reply{7, Reply{Reply::Count{3}}}},
       R"({"id":7,"ok":{"type":"count","count":3}})"},
      {ServerMsg{ServerMsg::Error{8, "Bob is not reachable right now"}},
       R"({"id":8,"err":"Bob is not reachable right now"})"},
      {ServerMsg{ServerMsg::Event{Event{Event::Log{"hi"}}}},
       R"({"event":{"type":"log","message":"hi"}})"},
      {ServerMsg{ServerMsg::Ui{Ui::kShowConnect}}, R"({"ui":"show_connect"})"},
      {ServerMsg{ServerMsg::Update{api::testing::sample_update().value}},
       R"({"update":)" + api::testing::sample_update().text + "}"},
  };
  for (const Sample<ServerMsg>& c : cases) {
    EXPECT_EQ(json::to_text(c.value), c.text);
    auto back = read_server_msg(c.text);
    ASSERT_TRUE(std::holds_alternative<ServerMsg>(back)) << c.text;
    EXPECT_EQ(std::get<ServerMsg>(back), c.value) << c.text;
  }
}

// A line and what read_server_msg makes of it: the message, or the failure with the request
// it still answers.
struct Line {
  std::string text;
  // Set when the line reads; error and reply_to are then not checked.
  std::optional<ServerMsg> msg;
  std::string error;
  std::optional<std::uint64_t> reply_to;
};

TEST(ReadServerMsg, TriesTheFormsInOrder) {
  const ServerMsg ok7{ServerMsg::Reply{7, Reply{Reply::Ok{}}}};
  const ServerMsg err7{ServerMsg::Error{7, "no"}};
  const ServerMsg raise{ServerMsg::Ui{Ui::kRaise}};
  const ServerMsg log{ServerMsg::Event{Event{Event::Log{"m"}}}};
  // The failure of any line that parses but fits no form.
  const std::string no_match = "data did not match any variant of untagged enum ServerMsg";
  // Read top down: unused keys and white space around the object are skipped; with both ok and
  // err, a count reply wins, but an unknown type or a bare snapshot falls to Error; a ui word also
  // reads as an object keyed by it; an event without its message falls through to Ui; and with
  // every key present, id and err make an Error before Event, Ui or Update are tried.
  const Line lines[] = {
      {R"({"id":7,"ok":{"type":"ok"}})", ok7, "", std::nullopt},
      {R"({"ok":{"type":"ok","x":1},"id":7,"y":[]})", ok7, "", std::nullopt},
      {" {\"id\":7,\"ok\":{\"type\":\"ok\"}} \t", ok7, "", std::nullopt},
      {R"({"id":7,"err":"no"})", err7, "", std::nullopt},
      {R"({"id":7,"ok":{"type":"bogus"},"err":"no"})", err7, "", std::nullopt},
      {R"({"id":7,"ok":{"type":"count","count":3},"err":"no"})",
       ServerMsg{ServerMsg::Reply{7, Reply{Reply::Count{3}}}}, "", std::nullopt},
      {R"({"id":7,"ok":{"type":"snapshot"},"err":"no"})", err7, "", std::nullopt},
      {R"({"ui":"raise"})", raise, "", std::nullopt},
      {R"({"ui":{"raise":null}})", raise, "", std::nullopt},
      {R"({"event":{"type":"log","message":"m"},"ui":"raise"})", log, "", std::nullopt},
      {R"({"event":{"type":"log"},"ui":"raise"})", raise, "", std::nullopt},
      {R"({"event":{"message":"m","type":"log"},"other":1})", log, "", std::nullopt},
      {R"({"update":{}})", ServerMsg{ServerMsg::Update{}}, "", std::nullopt},
      {R"({"update":{},"ui":"raise","event":{"type":"log","message":"m"},"err":"no","id":7})", err7,
       "", std::nullopt},
      {R"({"update":{},"ui":"raise","event":{"type":"log","message":"m"}})", log, "", std::nullopt},
      {R"({"update":{},"ui":"raise"})", raise, "", std::nullopt},
      {R"({"ui":"Raise"})", std::nullopt, no_match, std::nullopt},
      {R"({"id":7})", std::nullopt, no_match, std::nullopt},
      {R"({"event":null})", std::nullopt, no_match, std::nullopt},
      {R"({"event":{"type":9}})", std::nullopt, no_match, std::nullopt},
      {R"({"update":null})", std::nullopt, no_match, std::nullopt},
      {R"({"update":{"checking":null}})", std::nullopt, no_match, std::nullopt},
      {R"({"ui":"raise","ui":"raise"})", std::nullopt, no_match, std::nullopt},
      {R"([7,{"type":"ok"}])", std::nullopt, no_match, std::nullopt},
      {R"("raise")", std::nullopt, no_match, std::nullopt},
      {R"({"id":7,"ok":{"type":"ok"}} {})", std::nullopt, "trailing characters", std::nullopt},
      {"", std::nullopt, "EOF while parsing a value", std::nullopt},
      // A reply whose form cannot be read still names its request: the link fails it.
      {R"({"id":7,"ok":{"type":"peers","peers":[]}})", std::nullopt, no_match, 7},
      {R"({"id":7,"ok":{"type":"transfer","tid":5}})", std::nullopt, no_match, 7},
      {R"({"id":7,"err":null})", std::nullopt, no_match, 7},
      {R"({"err":5,"id":18446744073709551615})", std::nullopt, no_match, 18446744073709551615u},
      {R"({"id":-1,"ok":{"type":"ok"}})", std::nullopt, no_match, std::nullopt},
      {R"({"id":1.0,"ok":{"type":"ok"}})", std::nullopt, no_match, std::nullopt},
      {R"({"id":7,"id":7,"ok":{"type":"ok"}})", std::nullopt, no_match, std::nullopt},
  };
  // A line that reads must give exactly the expected message; only a failing line has its error
  // text and reply_to checked.
  for (const Line& line : lines) {
    auto r = read_server_msg(line.text);
    if (line.msg) {
      ASSERT_TRUE(std::holds_alternative<ServerMsg>(r)) << line.text;
      EXPECT_EQ(std::get<ServerMsg>(r), *line.msg) << line.text;
      continue;
    }
    // reply_to is set only beside an ok or err key and one id that reads as a uint64: 7 and the
    // largest uint64 qualify, while -1, 1.0 or a repeated id give none.
    ASSERT_TRUE(std::holds_alternative<UnreadableLine>(r)) << line.text;
    const UnreadableLine& bad = std::get<UnreadableLine>(r);
    EXPECT_EQ(bad.error.to_string(), line.error) << line.text;
    EXPECT_EQ(bad.reply_to, line.reply_to) << line.text;
  }
}

TEST(ReadServerMsg, RefusesNestingOf128Levels) {
  // Builds a Ui raise object with an extra key holding levels-1 nested arrays, so the object is
  // the first of `levels` levels: 127 reads, 128 fails in the parser.
  auto nested = [](int levels) {
    return R"({"ui":"raise","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           "}";
  };
  EXPECT_TRUE(std::holds_alternative<ServerMsg>(read_server_msg(nested(127))));
  auto r = read_server_msg(nested(128));
  // The parser's limit fails the whole line, even though its ui key alone would fit a form.
  ASSERT_TRUE(std::holds_alternative<UnreadableLine>(r));
  EXPECT_EQ(std::get<UnreadableLine>(r).error.to_string(), "recursion limit exceeded");
}

}  // namespace
}  // namespace vq::ipc
