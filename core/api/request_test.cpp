/*
 * Tests the link form of Request. The first test writes at least one sample of each of the 21
 * variants and checks each pair with expect_round_trip; it also takes limits, escaping, empty and
 * full patches and set_focus with and without a conversation. The second test reads texts in the
 * freer forms: the tag by index or placed later, the array form, absent optional members and
 * unknown patch keys. It then lists inputs with the exact error each must give, and an empty
 * message marks an input that is accepted.
 */
#include "core/api/request.h"

#include <gtest/gtest.h>

#include "core/api/record_test_util.h"

namespace vq::api {
namespace {

using testing::read_text;
using testing::Sample;

// A patch that changes only the UDP port to 47000.
ConfigPatch udp_port_only() {
  // Starts from all keys unset, so only udp_port is set afterwards; 47000 fits in the uint16_t the
  // member holds.
  ConfigPatch p;
  p.udp_port = 47000;
  return p;
}

// The text of a default ConfigPatch: all 13 keys in declared order, each null. The UpdateConfig
// samples compare against it directly or with one key edited.
const std::string kNoChange =
    R"({"display_name":null,"technical_name":null,"download_dir":null,"auto_accept":null,)"
    R"("play_sounds":null,"show_notifications":null,"start_at_login":null,"tcp_port":null,)"
    R"("udp_port":null,"manual_peers":null,"photo_format":null,"check_for_updates":null,)"
    R"("chat_style":null})";

TEST(Request, WritesEveryVariantWithItsTagFirst) {
  using R = Request;
  // Aggregate initialisation by position in declared order, so tcp_port is 1 and udp_port is 2.
  // Every member holds a value, so no null appears in this sample's text.
  const ConfigPatch full{"pc",
                         "pc",
                         "/tmp/in",
                         true,
                         false,
                         true,
                         false,
                         1,
                         2,
                         std::vector<std::string>{},
                         storage::PhotoFormat::kOriginal,
                         false,
                         storage::ChatStyle::kIrc};
  const Sample<Request> cases[] = {
      {Request{R::Hello{Role::kCli}}, R"({"type":"hello","role":"cli"})"},
      {Request{R::Hello{Role::kGui}}, R"({"type":"hello","role":"gui"})"},
      {Request{R::History{"everyone", 200}}, R"({"type":"history","conv":"everyone","limit":200})"},
      {Request{R::History{"c", 0}}, R"({"type":"history","conv":"c","limit":0})"},
      {Request{R::History{"c", 18446744073709551615u}},
       R"({"type":"history","conv":"c","limit":18446744073709551615})"},
      {Request{R::SendMessage{"c", "q\"b\\t\t\x01/\xc3\xa9"}},
       "{\"type\":\"send_message\",\"conv\":\"c\",\"text\":\"q\\\"b\\\\t\\t\\u0001/\xc3\xa9\"}"},
      {Request{R::SendFiles{"p", {}}}, R"({"type":"send_files","peer":"p","paths":[]})"},
      {Request{R::SendFiles{"p", {"/a", "/b c"}}},
       R"({"type":"send_files","peer":"p","paths":["/a","/b c"]})"},
      {Request{R::CancelTransfer{"t"}}, R"({"type":"cancel_transfer","tid":"t"})"},
      {Request{R::RespondOffer{"t", true}}, R"({"type":"respond_offer","tid":"t","accept":true})"},
      {Request{R::MarkRead{"everyone"}}, R"({"type":"mark_read","conv":"everyone"})"},
      {Request{R::UpdateConfig{}}, R"({"type":"update_config","patch":)" + kNoChange + "}"},
      {Request{R::UpdateConfig{udp_port_only()}},
       R"({"type":"update_config","patch":)" +
           testing::edit(kNoChange, R"("udp_port":null)", R"("udp_port":47000)") + "}"},
      {Request{R::UpdateConfig{full}},
       R"({"type":"update_config","patch":{"display_name":"pc","technical_name":"pc",)"
       R"("download_dir":"/tmp/in","auto_accept":true,"play_sounds":false,)"
       R"("show_notifications":true,"start_at_login":false,"tcp_port":1,"udp_port":2,)"
       R"("manual_peers":[],"photo_format":"original","check_for_updates":false,)"
       R"("chat_style":"irc"}})"},
      {Request{R::AddPeer{"192.168.1.7:47821"}},
       R"({"type":"add_peer","spec":"192.168.1.7:47821"})"},
      {Request{R::AddFromLink{"parcelwick://add?id=x&p=1&h=h&n=n"}},
       R"({"type":"add_from_link","link":"parcelwick://add?id=x&p=1&h=h&n=n"})"},
      {Request{R::ConnectLink{}}, R"({"type":"connect_link"})"},
      {Request{R::UpdatePeer{"mfrg",
                             {std::nullopt, true, std::nullopt, storage::FilesPolicy::kAlwaysAsk}}},
       R"({"type":"update_peer","id":"mfrg","patch":{"alias":null,"pinned":true,)"
       R"("blocked":null,"files":"always_ask"}})"},
      {Request{R::UpdatePeer{"mfrg", {"", std::nullopt, false, std::nullopt}}},
       R"({"type":"update_peer","id":"mfrg","patch":{"alias":"","pinned":null,)"
       R"("blocked":false,"files":null}})"},
      {Request{R::ForgetPeer{"mfrg"}}, R"({"type":"forget_peer","id":"mfrg"})"},
      {Request{R::ForgetUnusedPeers{true}}, R"({"type":"forget_unused_peers","dry_run":true})"},
      {Request{R::WebReceiveStart{}}, R"({"type":"web_receive_start"})"},
      {Request{R::WebReceiveStop{true}}, R"({"type":"web_receive_stop","cancel_uploads":true})"},
      {Request{R::SetFocus{false, std::nullopt}},
       R"({"type":"set_focus","focused":false,"conv":null})"},
      {Request{R::SetFocus{true, "everyone"}},
       R"({"type":"set_focus","focused":true,"conv":"everyone"})"},
      {Request{R::OpenWindow{}}, R"({"type":"open_window"})"},
      {Request{R::CheckForUpdate{}}, R"({"type":"check_for_update"})"},
      {Request{R::InstallUpdate{}}, R"({"type":"install_update"})"},
      {Request{R::Quit{}}, R"({"type":"quit"})"},
  };
  // One slot per tag. A variant with no sample leaves its slot false, and the final loop fails on
  // it and names its tag.
  std::vector<bool> seen(kRequestTags.size());
  for (const Sample<Request>& c : cases) {
    seen[c.value.value.index()] = true;
    testing::expect_round_trip(c);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << kRequestTags[i];
}

TEST(Request, ReadsByTheLinkRules) {
  // 0 is the index of "hello", and it may come after the members.
  EXPECT_EQ(*read_text<Request>(R"({"role":"gui","type":0})"), Request{Request::Hello{Role::kGui}});
  // The array form gives the tag and then the members by position in declared order: conv, then
  // limit.
  EXPECT_EQ(*read_text<Request>(R"(["history","c",5])"), (Request{Request::History{"c", 5}}));
  // A missing "conv" reads as std::nullopt, the same as an explicit null.
  EXPECT_EQ(*read_text<Request>(R"({"type":"set_focus","focused":true})"),
            (Request{Request::SetFocus{true, std::nullopt}}));
  // "beacon_targets" is ignored and every absent key stays unset, so the result equals the patch
  // that sets only udp_port.
  EXPECT_EQ(*read_text<Request>(
                R"({"type":"update_config","patch":{"udp_port":47000,"beacon_targets":["x"]}})"),
            (Request{Request::UpdateConfig{udp_port_only()}}));
  // Accepted here: an extra member on a variant that has none, and an empty array as the patch.
  // 65536 is one above the uint16_t maximum, and -1 is refused for uint64_t. Enum words must match
  // case exactly ("Original", "CLI"). "focused" refuses null even though "conv" accepts it. 21 is
  // one past the last index, 20.
  testing::expect_rules<Request>({
      {R"({"type":"connect_link","x":1})", ""},
      {R"({"type":"update_config","patch":[]})", ""},
      {R"(["connect_link",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"history","conv":"c"})", "missing field `limit`"},
      {R"({"type":"history","conv":"c","limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"update_config","patch":{"tcp_port":65536}})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"update_config","patch":{"photo_format":"Original"}})",
       "unknown variant `Original`, expected one of `automatic`, `compatible`, `original`"},
      {R"({"type":"update_config","patch":{"manual_peers":[1]}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"update_peer","id":"x","patch":{"files":"ask"}})",
       "unknown variant `ask`, expected one of `follow_settings`, `always_accept`, `always_ask`"},
      {R"({"type":"update_peer","id":"x"})", "missing field `patch`"},
      {R"({"type":"set_focus","focused":null})", "invalid type: null, expected a boolean"},
      {R"({"type":21})", "invalid value: integer `21`, expected variant index 0 <= i < 21"},
      {R"({"type":"hello","role":"CLI"})", "unknown variant `CLI`, expected `gui` or `cli`"},
  });
}

}  // namespace
}  // namespace vq::api
