// One browser upload: the body of a POST to the page's upload path, streamed into a
// temporary file and moved into the download folder.
//
// Refusals, tried in this order, each answered at once and the rest of the body drained:
//   415 kFormRefused                                       a multipart/form-data body: its
//                          framing is not the file, and saved whole it would be reported as
//                          received while it is not the file that was sent
//   411 "The browser didn't say how big the file is."      no Content-Length, or chunked
//   500 "Can't create the download folder: {}"
//   507 "Not enough free disk space on the receiving device."
//                          less free than this body, what the downloads running now (uploads
//                          and peer receives) still need, and the margin (download_folder.h)
//   503 "Receiving has stopped."                           the session ended meanwhile
// Otherwise the upload gets a row that every client sees, and the body goes, at most two
// buffers of it in memory at a time, into ".parcelwick-partial/web-{id}/data" below the
// download folder. A complete body is saved as "{sender}__{date}__{name}" (sender "web_iphone"
// and the like, from the User-Agent), or with "__2", "__3", ... before the extension when
// that name is taken, on disk or by a running receive; a file already there is never
// replaced. Replies: 200 {"saved":"{file name}"}, 409 "Canceled on the receiving device." (the
// session was stopped with its uploads), or 500 with the failure ("the browser stopped
// sending" after web_idle_limit without data, "the connection was lost", "can't write the
// file: {}", ...). The temporary folder goes on every outcome.
//
// Threads: the node's executor; file work on its blocking pool.
#ifndef VQ_CORE_WEB_UPLOAD_H_
#define VQ_CORE_WEB_UPLOAD_H_

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/async/cancel_token.h"
#include "core/node/node.h"
#include "core/transfer/receive/download_folder.h"
#include "core/web/http_request.h"

namespace vq::web {

// The answer to a form upload (curl -F, an HTML form): the page posts the file as the body.
inline constexpr std::string_view kFormRefused =
    "Post the file itself as the request body, not a form. With curl: "
    "curl -T FILE -X POST 'THIS-ADDRESS?name=FILE'";

// Carries out the upload that `request` (read from `stream`, sent from `peer`) begins, `query`
// being its target's part after "?", into `folder`, and answers the browser. Ends with the
// stream closed or about to be.
asio::awaitable<void> web_upload(asio::ip::tcp::socket stream, HttpRequest request,
                                 asio::ip::tcp::endpoint peer, std::shared_ptr<node::Node> node,
                                 std::shared_ptr<transfer::DownloadFolder> folder,
                                 std::string query, async::CancelToken session_cancel);

}  // namespace vq::web

#endif  // VQ_CORE_WEB_UPLOAD_H_
