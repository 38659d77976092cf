/*
 * Tests the browser-receiving state on the service link. The sample and the empty state must
 * survive a round trip. Each rules case gives either an empty message, for text that must be read,
 * or the exact error expected. They cover optional members, integer bounds, variant words,
 * duplicates and array lengths.
 */
#include "core/api/web_receive.h"

#include <gtest/gtest.h>

#include "core/api/record_test_util.h"

namespace vq::api {
namespace {

using testing::edit;
using testing::expect_rules;
using testing::sample_web_receive;

TEST(WebReceiveState, WritesEveryMemberInOrder) {
  testing::expect_round_trip(sample_web_receive());
  // Written in full, the empty state has port 0 and empty lists rather than members left out.
  testing::expect_round_trip(testing::Sample<WebReceiveState>{
      WebReceiveState{}, R"({"running":false,"draining":false,"port":0,"urls":[],"uploads":[]})"});
}

TEST(WebReceiveState, ReadsByTheLinkRules) {
  const std::string state = sample_web_receive().text;
  // This upload leaves out "path" and "error" to show that an upload may omit both.
  const std::string upload = R"({"id":"u","name":"a","size":1,"received":0,"state":"active",)"
                             R"("from":"::1"})";
  const std::string with_upload = R"({"running":true,"draining":true,"port":0,"urls":[],)"
                                  R"("uploads":[)" +
                                  upload + "]}";
  // The accepted cases cover explicit nulls, the u64 maximum, unknown members and a nested array
  // form. The refused ones cover a missing member, a port above 65535, a negative or fractional
  // count, a wrongly capitalized state, a duplicate, a null list and arrays one element short.
  expect_rules<WebReceiveState>({
      {with_upload, ""},
      {edit(with_upload, R"("from")", R"("path":null,"error":null,"from")"), ""},
      {edit(with_upload, R"("size":1)", R"("size":18446744073709551615)"), ""},
      {edit(state, R"("running")", R"("extra":{"x":[]},"running")"), ""},
      {R"([false,false,0,[],[["u","a",1,1,"canceled",null,null,"1.2.3.4"]]])", ""},
      {R"({"running":false,"draining":false,"port":0,"urls":[]})", "missing field `uploads`"},
      {edit(with_upload, R"("port":0)", R"("port":65536)"),
       "invalid value: integer `65536`, expected u16"},
      {edit(with_upload, R"(,"from":"::1")", ""), "missing field `from`"},
      {edit(with_upload, R"("size":1)", R"("size":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {edit(with_upload, R"("received":0)", R"("received":1.5)"),
       "invalid type: floating point `1.5`, expected u64"},
      {edit(with_upload, R"("state":"active")", R"("state":"Done")"),
       "unknown variant `Done`, expected one of `active`, `done`, `failed`, `canceled`"},
      {edit(with_upload, R"("name":"a")", R"("name":"a","name":"a")"), "duplicate field `name`"},
      {edit(with_upload, R"("uploads":[)", R"("uploads":null,"x":[)"),
       "invalid type: null, expected a sequence"},
      {R"([false,false,0,[],[["u","a",1,1,"canceled",null,null]]])",
       "invalid length 7, expected struct WebUpload with 8 elements"},
      {R"([false,false,0,[]])",
       "invalid length 4, expected struct WebReceiveState with 5 elements"},
  });
}

}  // namespace
}  // namespace vq::api
