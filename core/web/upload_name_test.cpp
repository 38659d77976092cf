/*
 * Table tests for requested_upload_name and sender_word; each failing case prints its input.
 */
#include "core/web/upload_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::web {
namespace {

TEST(RequestedUploadName, Table) {
  struct Case {
    std::string query;
    std::string name;
  };
  // The cases cover a missing or undecodable name, separators of both kinds, duplicate and
  // case-sensitive keys, and names that storage::sanitize_file_name must rewrite. An empty name,
  // or one that ends in a separator, comes out as "_".
  const Case cases[] = {
      {"", "file"},
      {"size=3", "file"},
      {"name=photo.jpg&size=3", "photo.jpg"},
      {"name=", "_"},
      {"name=dir%2F", "_"},
      {"name=dir%5C", "_"},
      {"name=a%2Fb.txt", "b.txt"},
      {"name=..%5C..%5Cb.txt", "b.txt"},
      {"name=..", "_"},                  // trailing full stops go
      {"name=%zz", "file"},              // an invalid escape counts as no name
      {"name=a.txt&name=%zz", "a.txt"},  // the later one does not decode
      {"name=a.txt&name=b.txt", "b.txt"},
      {"Name=a.txt", "file"},  // keys are case-sensitive
      {"name=my+file%3F.txt", "my file_.txt"},
      {"name=con.txt", "_con.txt"},
      {"name=photo%E2%80%AEgpj.exe", "photo_gpj.exe"},
      {"name=%C2%9B2J%E2%81%A6x", "_2J_x"},
  };
  for (const Case& c : cases) EXPECT_EQ(requested_upload_name(c.query), c.name) << c.query;
}

TEST(SenderWord, Table) {
  struct Case {
    std::string user_agent;
    std::string word;
  };
  // An empty or unknown agent falls back to "web". The all-capitals iPhone case shows that
  // matching ignores ASCII case.
  const Case cases[] = {
      {"", "web"},
      {"curl/7.88.1", "web"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "web_iphone"},
      {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "web_ipad"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8)", "web_android"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "web_windows"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", "web_chromebook"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "web_mac"},  // iPads pose so too
      {"Mozilla/5.0 (X11; Linux x86_64)", "web_linux"},
      {"MOZILLA (IPHONE)", "web_iphone"},
  };
  for (const Case& c : cases) EXPECT_EQ(sender_word(c.user_agent), c.word) << c.user_agent;
}

}  // namespace
}  // namespace vq::web
