/*
 * Tests Event's JSON form: each variant is written with its tag first and read back, and the tag
 * is accepted out of place, as an index or in array form. A table lists texts the reader takes or
 * refuses, each with its exact message.
 */
#include "core/api/event.h"

#include <gtest/gtest.h>

#include "core/api/record_test_util.h"

namespace vq::api {
namespace {

using testing::expect_round_trip;
using testing::read_text;
using testing::Sample;

// Nested records come from the shared samples, so each expected text embeds that record's exact
// text; the empty Peers case shows an empty list is still written, as [].
TEST(Event, WritesEveryVariantWithItsTagFirst) {
  const Sample<Event> cases[] = {
      {Event{Event::Peers{{testing::sample_peer().value}}},
       R"({"type":"peers","peers":[)" + testing::sample_peer().text + "]}"},
      {Event{Event::Peers{}}, R"({"type":"peers","peers":[]})"},
      {Event{Event::Entry{testing::sample_entry().value}},
       R"({"type":"entry","entry":)" + testing::sample_entry().text + "}"},
      {Event{Event::Delivered{"mfrg", "4f1c"}},
       R"({"type":"delivered","conv":"mfrg","mid":"4f1c"})"},
      {Event{Event::Transfer{testing::sample_transfer().value}},
       R"({"type":"transfer","transfer":)" + testing::sample_transfer().text + "}"},
      {Event{Event::Offer{testing::sample_offer().value}},
       R"({"type":"offer","offer":)" + testing::sample_offer().text + "}"},
      {Event{Event::OfferClosed{"t2"}}, R"({"type":"offer_closed","tid":"t2"})"},
      {Event{Event::Config{testing::sample_config().value}},
       R"({"type":"config","config":)" + testing::sample_config().text + "}"},
      {Event{Event::Log{"Could not save state: disk full"}},
       R"({"type":"log","message":"Could not save state: disk full"})"},
      {Event{Event::WebReceive{testing::sample_web_receive().value}},
       R"({"type":"web_receive","state":)" + testing::sample_web_receive().text + "}"},
  };
  // Each case is checked both ways: the written text equals the sample, and reading it gives the
  // value back.
  for (const Sample<Event>& c : cases) expect_round_trip(c);
}

TEST(Event, TagStandsAnywhereAsNameOrIndex) {
  const Event log{Event::Log{"m"}};
  EXPECT_EQ(*read_text<Event>(R"({"message":"m","type":"log"})"), log);
  // Index 7 is the position of "log" in kEventTags.
  EXPECT_EQ(*read_text<Event>(R"({"type":7,"message":"m"})"), log);
  EXPECT_EQ(*read_text<Event>(R"(["log","m"])"), log);
  // The unknown member "reason" is skipped, not refused.
  EXPECT_EQ(*read_text<Event>(R"({"type":"offer_closed","tid":"t","reason":"r"})"),
            Event{Event::OfferClosed{"t"}});
  // Array form: the tag, then conv and mid in declared order.
  EXPECT_EQ(*read_text<Event>(R"(["delivered","c","m"])"), (Event{Event::Delivered{"c", "m"}}));
}

TEST(Event, ReadsByTheLinkRules) {
  // The tags in kEventTags order, as the unknown-variant message lists them.
  const std::string tags =
      "one of `peers`, `entry`, `delivered`, `transfer`, `offer`, `offer_closed`, `config`, "
      "`log`, `web_receive`";
  // Index 9 is one past the last tag; "Log" fails because tag names are case-sensitive; an empty
  // array lacks the tag entirely; in array form, too few and too many elements give different
  // messages; the last two cases show that errors from the nested entry and config readers pass
  // through unchanged.
  testing::expect_rules<Event>({
      {R"({"type":"delivered","conv":"c","mid":"m","extra":{"a":[]}})", ""},
      {R"({"type":"peers","peers":[]})", ""},
      {R"({"type":9,"message":"m"})",
       "invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"type":"Log","message":"m"})", "unknown variant `Log`, expected " + tags},
      {R"({"type":"delivered","conv":"c"})", "missing field `mid`"},
      {R"({"type":"offer_closed","tid":null})", "invalid type: null, expected a string"},
      {R"({"type":"log","message":"a","message":"b"})", "duplicate field `message`"},
      {R"({"type":"log","type":"log","message":"a"})", "duplicate field `type`"},
      {R"({"message":"a"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"(["delivered","c"])",
       "invalid length 1, expected struct variant Event::Delivered with 2 elements"},
      {R"(["delivered","c","m","x"])", "invalid length 3, expected 2 elements in sequence"},
      {"null", "invalid type: null, expected internally tagged enum Event"},
      {R"("log")", "invalid type: string \"log\", expected internally tagged enum Event"},
      {R"({"type":"entry","entry":{"kind":"Msg"}})",
       "unknown variant `Msg`, expected `msg` or `file`"},
      {R"({"type":"config","config":{"tcp_port":65536}})",
       "invalid value: integer `65536`, expected u16"},
  });
}

}  // namespace
}  // namespace vq::api
