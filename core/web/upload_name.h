// Names of browser uploads: the file name a browser asks for, made one safe name component,
// and the sender word that begins the saved name ("web_iphone__2024-03-07__photo.jpg").
//
// Pure.
#ifndef VQ_CORE_WEB_UPLOAD_NAME_H_
#define VQ_CORE_WEB_UPLOAD_NAME_H_

#include <string>
#include <string_view>

namespace vq::web {

// The name an upload asks for in its query ("name=...", percent-decoded; the later of two
// that decode wins; "file" when there is none): only the part after its last "/" or "\",
// then cleaned by storage::sanitize_file_name. Never empty, never a path.
std::string requested_upload_name(std::string_view query);

// "web_" and a label of the browser's device from its User-Agent, compared in ASCII lower
// case, the first match winning: iphone, ipad, android, windows, cros (as "chromebook"),
// macintosh (as "mac"), linux; "web" alone when none matches.
std::string sender_word(std::string_view user_agent);

}  // namespace vq::web

#endif  // VQ_CORE_WEB_UPLOAD_NAME_H_
