/*
 * Checks the page builders against their stated output: the escape table, where the upload page
 * puts the escaped name and the base path, and the fixed text of the not-found page.
 */
#include "core/web/page.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::web {
namespace {

// Counts occurrences that may overlap, since the search resumes one byte after each match: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(HtmlEscape, Table) {
  EXPECT_EQ(html_escape(""), "");
  EXPECT_EQ(html_escape("Ann's <b>\"PC\"</b> & co"),
            "Ann&#39;s &lt;b&gt;&quot;PC&quot;&lt;/b&gt; &amp; co");
  // An existing entity is escaped again, not kept.
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  // Bytes above 0x7F and the placeholder braces pass unchanged, so escaping touches only the five
  // characters.
  EXPECT_EQ(html_escape("K\xC3\xBC"
                        "che {{BASE}}"),
            "K\xC3\xBC"
            "che {{BASE}}");
}

TEST(UploadPage, NameEscapedInTitleAndHeadingBaseInTheScript) {
  const std::string page = upload_page("<script>alert('&')</script>\"", "/k7mqz");
  const std::string escaped = "&lt;script&gt;alert(&#39;&amp;&#39;)&lt;/script&gt;&quot;";
  EXPECT_NE(page.find("<title>Send files to " + escaped + "</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Send files to " + escaped + "</h1>"), std::string::npos);
  // A raw quote right after "alert(" would mean the name reached the page unescaped.
  EXPECT_EQ(count(page, "alert('"), 0u);
  EXPECT_EQ(count(page, "<script>"), 1u);  // the page's own
  EXPECT_NE(page.find("\"/k7mqz\""), std::string::npos);
  // Both placeholders were filled wherever they occur.
  EXPECT_EQ(count(page, "{{"), 0u);
  for (std::string_view part :
       {"<html lang=\"en\">", "width=device-width, initial-scale=1", "id=\"drop\"", "id=\"pick\"",
        ">Choose files<", "or drop files here", "id=\"input\" type=\"file\" multiple hidden",
        "id=\"summary\" aria-live=\"polite\"", "id=\"list\"",
        "They go straight to that device over your local network.",
        "Parcelwick \xC2\xB7 Keep this page open until every file says Sent."}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

TEST(NotFoundPage, SaysNothingHere) {
  const std::string page(not_found_page());
  EXPECT_NE(page.find("<title>Parcelwick</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Nothing here</h1>"), std::string::npos);
  EXPECT_NE(page.find("Type the whole address shown in Parcelwick's <b>Receive files</b> window, "
                      "including the part after the slash. The window has to stay open while "
                      "you send."),
            std::string::npos);
  // The not-found page must hold no script element at all.
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace vq::web
