/*
 * Checks parse_request_head against a table of heads and the records they should give, and checks
 * HeadBuffer against heads that arrive in chosen pieces. The table compares whole HttpRequest
 * values through the defaulted ==, so every field an expected record leaves unset must also stay
 * at its default after parsing. body_start is never filled by the parser, so no expected record
 * sets it. The HeadBuffer tests read head() and body_start() only after append has returned
 * kComplete.
 */
#include "core/web/http_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vq::web {
namespace {

// The expected record for a head whose header lines set nothing. Cases that expect it also prove
// that unknown, misspelt or colon-less headers leave every field at its default.
HttpRequest with(std::string method, std::string target) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

TEST(ParseRequestHead, Table) {
  struct Case {
    std::string head;
    std::optional<HttpRequest> request;
  };
  // Only content_length differs from the bare POST record, so a nullopt case proves that an
  // unreadable value gives none rather than zero.
  auto length = [](std::optional<std::uint64_t> n) {
    HttpRequest r = with("POST", "/abcde/upload");
    r.content_length = n;
    return r;
  };
  // Prepends the request line and its CR LF, so each case's header text becomes the head's second
  // line.
  auto post = [](std::string header) { return "POST /abcde/upload HTTP/1.1\r\n" + header; };
  HttpRequest chunked = with("POST", "/abcde/upload");
  chunked.chunked = true;
  HttpRequest expecting = with("POST", "/abcde/upload");
  expecting.expect_continue = true;
  HttpRequest form = with("POST", "/abcde/upload");
  form.form_data = true;
  HttpRequest agent = with("GET", "/abcde");
  agent.user_agent = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)";
  HttpRequest everything = with("POST", "/abcde/upload?name=a.txt&size=3");
  everything.content_length = 3;
  everything.expect_continue = true;
  everything.user_agent = "curl/7.88.1";

  // Heads are written without the closing blank line, the same way HeadBuffer::head() hands them
  // over. The last header needs no CR LF of its own, because the parser's loop takes whatever is
  // left as a final line.
  const Case cases[] = {
      {"GET /abcde HTTP/1.1", with("GET", "/abcde")},
      {"get /abcde HTTP/1.1\r\nHost: x", with("get", "/abcde")},
      {"GET /abcde", with("GET", "/abcde")},                 // no version
      {"GET /abcde HTTP/1.1 extra", with("GET", "/abcde")},  // further pieces ignored
      {"GET  /abcde HTTP/1.1", with("GET", "")},             // two spaces: empty target
      {" /abcde HTTP/1.1", with("", "/abcde")},              // empty method
      {"GET ", with("GET", "")},
      {"GET", std::nullopt},               // no space at all
      {"GET\r\nHost: x y", std::nullopt},  // the space is not on the line
      {"", std::nullopt},
      {"GET /\xFF HTTP/1.1", std::nullopt},  // not UTF-8
      {"GET / HTTP/1.1\r\nX: \xC3", std::nullopt},
      {post("Content-Length: 12"), length(12)},
      {post("content-length:12"), length(12)},
      {post("CONTENT-LENGTH  :  12  "), length(12)},       // space before the colon
      {post("Content-Length:\t+12\xC2\xA0"), length(12)},  // a no-break space is trimmed
      {post("Content-Length: 007"), length(7)},
      {post("Content-Length: 18446744073709551615"), length(UINT64_MAX)},
      {post("Content-Length: 18446744073709551616"), length(std::nullopt)},
      {post("Content-Length: 99999999999999999999"), length(std::nullopt)},
      {post("Content-Length: -1"), length(std::nullopt)},
      {post("Content-Length: 0x10"), length(std::nullopt)},
      {post("Content-Length: "), length(std::nullopt)},
      {post("Content-Length: +"), length(std::nullopt)},
      {post("Content-Length: ++1"), length(std::nullopt)},
      {post("Content-Length: 1 2"), length(std::nullopt)},
      {post("Content-Length: 5\r\nContent-Length: 7"), length(7)},  // the last decides
      {post("Content-Length: 5\r\nContent-Length: x"), length(std::nullopt)},
      {post("Content Length: 5"), with("POST", "/abcde/upload")},  // another name
      {post("Content-Length 5"), with("POST", "/abcde/upload")},   // no colon: skipped
      {post("Transfer-Encoding: gzip, Chunked"), chunked},
      {post("Transfer-Encoding: identity"), with("POST", "/abcde/upload")},
      {post("Expect: 100-Continue"), expecting},
      {post("Expect: 100-continue, x"), with("POST", "/abcde/upload")},
      {post("Expect: 100-continue\r\nExpect: no"), with("POST", "/abcde/upload")},
      {post("Content-Type: multipart/form-data; boundary=------x"), form},
      {post("content-type:  Multipart/Form-Data "), form},
      {post("Content-Type: multipart/form-data\r\nContent-Type: image/png"),
       with("POST", "/abcde/upload")},  // the last decides
      {post("Content-Type: image/jpeg"), with("POST", "/abcde/upload")},
      {post("Content-Type: application/x-www-form-urlencoded"), with("POST", "/abcde/upload")},
      {post("Content-Type: multipart/form-datax"), with("POST", "/abcde/upload")},
      {"GET /abcde HTTP/1.1\r\nUser-Agent:  Mozilla/5.0 (iPhone; CPU iPhone OS 17_0) ", agent},
      {"POST /abcde/upload?name=a.txt&size=3 HTTP/1.1\r\nHost: 10.0.0.5:8080\r\n"
       "User-Agent: curl/7.88.1\r\nAccept: */*\r\nContent-Length: 3\r\n"
       "Expect: 100-continue\r\nX-Other: a:b",
       everything},
      // A bare line feed does not end a line.
      {post("X: a\nContent-Length: 4"), with("POST", "/abcde/upload")},
  };
  // Streaming the head into the failure message lets a failing case name its input.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_request_head(c.head), c.request) << c.head;
  }
}

// The blank line is split as CR, then LF CR, then LF. Two reads in a row end without it while
// three of its four bytes are already present, so a match is found only because append resumes its
// search three bytes before the old end.
TEST(HeadBuffer, FindsTheBlankLineAcrossReads) {
  HeadBuffer buffer;
  EXPECT_EQ(buffer.append("GET /abcde HTTP/1.1\r\n"), HeadBuffer::Progress::kNeedMore);
  EXPECT_EQ(buffer.append("Host: x\r"), HeadBuffer::Progress::kNeedMore);
  EXPECT_EQ(buffer.append("\n\r"), HeadBuffer::Progress::kNeedMore);
  EXPECT_EQ(buffer.append("\nbody"), HeadBuffer::Progress::kComplete);
  EXPECT_EQ(buffer.head(), "GET /abcde HTTP/1.1\r\nHost: x");
  EXPECT_EQ(buffer.body_start(), "body");
}

TEST(HeadBuffer, OneByteAtATime) {
  const std::string sent = "POST /abcde/upload HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  HeadBuffer buffer;
  std::size_t i = 0;
  HeadBuffer::Progress progress = HeadBuffer::Progress::kNeedMore;
  // The loop stops at the first result that is not kNeedMore. Because i is incremented after each
  // append, it ends as the number of bytes fed.
  for (; i < sent.size() && progress == HeadBuffer::Progress::kNeedMore; ++i) {
    progress = buffer.append(sent.substr(i, 1));
  }
  ASSERT_EQ(progress, HeadBuffer::Progress::kComplete);
  // Of the 55 bytes sent, the last 3 are "abc". Stopping at 52 shows that the final LF of the
  // blank line completes the head, and that nothing after it was fed.
  EXPECT_EQ(i, sent.size() - 3);  // complete with the last byte of the blank line
  EXPECT_EQ(buffer.head(), "POST /abcde/upload HTTP/1.1\r\nContent-Length: 3");
  EXPECT_EQ(buffer.body_start(), "");
}

// Only the first CR LF CR LF counts as the blank line. The later CR LF pairs belong to body_start.
TEST(HeadBuffer, TheFirstBlankLineEndsTheHead) {
  HeadBuffer buffer;
  ASSERT_EQ(buffer.append("GET / HTTP/1.1\r\n\r\n\r\n\r\nrest"), HeadBuffer::Progress::kComplete);
  EXPECT_EQ(buffer.head(), "GET / HTTP/1.1");
  EXPECT_EQ(buffer.body_start(), "\r\n\r\nrest");
}

// append compares the size with kMaxHeadBytes only when no blank line was found, and the
// comparison is strictly greater than. With the limit at 16384, a head of 16384 bytes still waits
// and one of 16385 bytes gives up.
TEST(HeadBuffer, SizeLimit) {
  // Exactly the limit without a blank line still waits; one byte more gives up.
  {
    HeadBuffer buffer;
    std::string lines(kMaxHeadBytes, 'x');
    EXPECT_EQ(buffer.append(lines), HeadBuffer::Progress::kNeedMore);
    EXPECT_EQ(buffer.append("x"), HeadBuffer::Progress::kTooLarge);
  }
  // A blank line arriving in the same read as the byte over the limit is still found.
  {
    HeadBuffer buffer;
    EXPECT_EQ(buffer.append(std::string(kMaxHeadBytes, 'x')), HeadBuffer::Progress::kNeedMore);
    EXPECT_EQ(buffer.append("x\r\n\r\nbody"), HeadBuffer::Progress::kComplete);
    // The head is one byte over the limit, yet it is accepted, because the search runs before the
    // size check.
    EXPECT_EQ(buffer.head().size(), kMaxHeadBytes + 1);
    EXPECT_EQ(buffer.body_start(), "body");
  }
}

}  // namespace
}  // namespace vq::web
