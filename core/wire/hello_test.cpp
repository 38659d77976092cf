/*
 * Pins the exact JSON spelling of a Hello and of the shared field writers, and the error texts
 * given when connection or device words, or their JSON forms, fail to read.
 */
#include "core/wire/hello.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.h"
#include "core/wire/fields.h"

namespace vq::wire {
namespace {

TEST(Hello, WritesTheEightMembersInOrder) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // Hello is aggregate-initialized in declared member order, so the arguments run proto, kind,
  // name, tech, os, dev, ver, port.
  write_hello_json(w, Hello{2, ConnectionKind::kChat, "Computer", "computer", "windows",
                            DeviceKind::kComputer, "2.0.0-alpha.8", 47821});
  w.end_object();
  EXPECT_EQ(out, R"({"proto":2,"kind":"chat","name":"Computer","tech":"computer","os":"windows",)"
                 R"("dev":"computer","ver":"2.0.0-alpha.8","port":47821})");
}

TEST(Fields, PlaceTheirCommaAndSpellTheirValues) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_port_field(w, 0);
  write_dev_field(w, DeviceKind::kPhone);
  // Spelled as a subtraction because 9223372036854775808 does not fit an int64, so negating that
  // literal would not give the lowest int64.
  write_ts_field(w, -9223372036854775807 - 1);
  w.end_object();
  EXPECT_EQ(out, R"({"port":0,"dev":"phone","ts":-9223372036854775808})");
}

TEST(EnumWords, MapExactlyTheirWords) {
  EXPECT_EQ(*connection_kind_from_str("transfer"), ConnectionKind::kTransfer);
  EXPECT_EQ(*device_kind_from_str("phone"), DeviceKind::kPhone);
  // Word matching is case-sensitive, so "Chat" is refused.
  EXPECT_EQ(connection_kind_from_str("Chat").status().to_string(),
            "unknown variant `Chat`, expected `chat` or `transfer`");
  EXPECT_EQ(device_kind_from_str("").status().to_string(),
            "unknown variant ``, expected `computer` or `phone`");

  // A variant reads from a map with one key or from a bare string; a map with two keys is refused.
  Result<json::Value> v = json::parse(R"({"transfer":{}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*read_connection_kind(*v), ConnectionKind::kTransfer);
  v = json::parse(R"("computer")");
  EXPECT_EQ(*read_device_kind(*v), DeviceKind::kComputer);
  v = json::parse(R"({"computer":null,"phone":null})");
  EXPECT_EQ(read_device_kind(*v).status().to_string(),
            "invalid value: map, expected map with a single key");
}

}  // namespace
}  // namespace vq::wire
