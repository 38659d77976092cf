/*
 * Checks that the system's libcurl loads and answers calls, and that each way a file can fail to
 * serve gives the documented message.
 */
#include "service/update/curl_library.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::update {
namespace {

TEST(CurlLibraryTest, LoadsTheSystemsLibcurl) {
  Result<CurlLibrary> curl = system_curl();
  ASSERT_TRUE(curl.ok()) << curl.status().to_string();
  // easy_strerror is a cheap call that proves a looked-up pointer really reaches libcurl.
  EXPECT_STREQ(curl->easy_strerror(CURLE_OK), "No error");
  CURL* handle = curl->easy_init();
  ASSERT_NE(handle, nullptr);
  curl->easy_cleanup(handle);
}

TEST(CurlLibraryTest, SaysWhyALibraryCannotServe) {
  struct Case {
    const char* file;
    std::string says;      // the error's start
    std::string mentions;  // and a part of it further on
  };
  // libc loads without trouble but lacks curl_global_init, the first name looked up, so the
  // message must mention it.
  const Case cases[] = {
      {"libvq-no-such-curl.so.4", "could not load libcurl: libvq-no-such-curl.so.4: cannot open",
       ""},
      // Loads, but is not libcurl.
      {"libc.so.6", "could not load libcurl: ", "curl_global_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result<CurlLibrary> curl = load_curl_library(c.file);
    ASSERT_FALSE(curl.ok());
    std::string text = curl.status().to_string();
    // rfind with position 0 matches only at the start, so this checks that the text begins with
    // `says`.
    EXPECT_EQ(text.rfind(c.says, 0), 0u) << text;
    // An empty `mentions` is found at offset 0, so the first case checks only the start.
    EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vq::update
