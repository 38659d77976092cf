// What a browser sees of the upload server: the upload page, with its script, and the page
// every wrong address gets.
//
// The upload page sends each chosen or dropped file as the raw body of one POST to
// "{base}/upload?name={URI-encoded name}&size={bytes}", two at a time, and shows each file's
// progress and outcome. File names are only ever put in the page as text, never as markup.
//
// Pure.
#ifndef VQ_CORE_WEB_PAGE_H_
#define VQ_CORE_WEB_PAGE_H_

#include <string>
#include <string_view>

namespace vq::web {

// `text` with ", &, ', < and > written as the entities &quot; &amp; &#39; &lt; &gt;.
std::string html_escape(std::string_view text);

// The upload page of a session whose page is at `base_path` ("/" and the token), titled
// "Send files to {display name}" with the name escaped. REQUIRES: `base_path` holds only
// characters that need no escaping in a script string (the token's alphabet and "/").
std::string upload_page(std::string_view display_name, std::string_view base_path);

// The page of every other address: "Nothing here".
std::string_view not_found_page();

}  // namespace vq::web

#endif  // VQ_CORE_WEB_PAGE_H_
