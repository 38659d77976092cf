/*
 * Pins the exact bytes of a full response head and the length of the interim continue line.
 */
#include "core/web/http_response.h"

#include <gtest/gtest.h>

namespace vq::web {
namespace {

TEST(ResponseHead, Bytes) {
  EXPECT_EQ(response_head(kStatusNotFound, kHtml, 381),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 381\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
            "script-src 'unsafe-inline'; connect-src 'self'\r\n"
            "Connection: close\r\n"
            "\r\n");
  // The first 59 bytes are the 17-byte status line, the 32-byte Content-Type line and the first 10
  // bytes of the Content-Length line, which fixes the order of the first headers for another
  // status and type.
  EXPECT_EQ(response_head(kStatusOk, kJson, 0).substr(0, 59),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Le");
  // The 25 bytes are the 21-character "HTTP/1.1 100 Continue" followed by two CR LF pairs.
  EXPECT_EQ(kContinueLine.size(), 25u);
}

}  // namespace
}  // namespace vq::web
