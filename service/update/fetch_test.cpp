#include "service/update/fetch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/platform/test_dir.h"
#include "service/update/test_feed.h"

namespace vq::update {
namespace {

class FetchTest : public ::testing::Test {
 protected:
  // The file holds 19 bytes, so a limit of 5 is always exceeded and the default of 1024 never is.
  FetchTest() { std::ofstream(dir_ / "feed.json") << "{\"version\":\"2.1.0\"}"; }

  Result<std::string> get(const std::string& url, std::uint64_t max_bytes = 1024) {
    // Default waits, and the fixture's stop flag, which a test may set before calling.
    return fetch_text(url, max_bytes, FetchTuning{}, stop_);
  }

  platform::TestDir dir_;
  std::atomic<bool> stop_{false};
};

TEST_F(FetchTest, ReadsFilesAndHttp) {
  Result<std::string> local = get("file://" + (dir_ / "feed.json").native());
  ASSERT_TRUE(local.ok()) << local.status().to_string();
  EXPECT_EQ(*local, "{\"version\":\"2.1.0\"}");

  testing::FileServer server(dir_.path());
  Result<std::string> remote = get(server.base_url() + "feed.json");
  ASSERT_TRUE(remote.ok()) << remote.status().to_string();
  EXPECT_EQ(*remote, *local);
  const std::string missing = server.base_url() + "missing.json";
  // A missing file on the server becomes HTTP 404 through FAILONERROR.
  EXPECT_EQ(get(missing).status().to_string(), "could not fetch " + missing + ": HTTP 404");
  const std::string big = server.base_url() + "feed.json";
  // Over http the size cap can trip either in take_body or through MAXFILESIZE; both give the same
  // text.
  EXPECT_EQ(get(big, 5).status().to_string(), "could not fetch " + big + ": larger than 5 bytes");
}

TEST_F(FetchTest, LimitsAndRefusals) {
  const std::string local = "file://" + (dir_ / "feed.json").native();
  EXPECT_EQ(get(local, 5).status().to_string(),
            "could not fetch " + local + ": larger than 5 bytes");
  const std::string ftp = "ftp://127.0.0.1/feed.json";
  // ftp is not among the allowed protocols; only the prefix is checked because libcurl's wording
  // is its own.
  EXPECT_EQ(get(ftp).status().to_string().rfind("could not fetch " + ftp + ": ", 0), 0u);
  // Set before the fetch starts, so watch_stop ends it on its first call.
  stop_ = true;
  EXPECT_EQ(get(local).status().to_string(), "could not fetch " + local + ": stopped");
}

TEST_F(FetchTest, TheSinkMayEndTheFetch) {
  const std::string local = "file://" + (dir_ / "feed.json").native();
  // The sink fails on the first piece, and its message becomes the reason after the URL.
  Status fetched = fetch(
      local, 1024, [](std::span<const std::uint8_t>) { return Status::error("disk full"); },
      FetchTuning{}, stop_);
  EXPECT_EQ(fetched.to_string(), "could not fetch " + local + ": disk full");
}

}  // namespace
}  // namespace vq::update
