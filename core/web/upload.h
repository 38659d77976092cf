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
//                          and saved devices' receives) still need, and the margin; new
//                          devices' receives give their room up instead (download_folder.h)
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
// The server (http_server.h) runs an upload in steps and alone writes to the browser:
// Upload::admit decides whether it is taken, Upload::receive reads the body, saves the file and
// returns the answer, and once the answer is written Upload::finish gives the row its final
// state. A client that sees the row end therefore knows the browser has been answered.
//
// Threads: the node's executor; file work on its blocking pool.
#ifndef VQ_CORE_WEB_UPLOAD_H_
#define VQ_CORE_WEB_UPLOAD_H_

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/async/cancel_token.h"
#include "core/transfer/receive/download_folder.h"
#include "core/web/http_request.h"
#include "core/web/http_response.h"
#include "core/web/session_state.h"

namespace vq::web {

// The answer to a form upload (curl -F, an HTML form): the page posts the file as the body.
inline constexpr std::string_view kFormRefused =
    "Post the file itself as the request body, not a form. With curl: "
    "curl -T FILE -X POST 'THIS-ADDRESS?name=FILE'";

// One upload that was taken: its row is listed as active and its bytes are counted against the
// download folder's free space until the value dies. Move-only.
class Upload {
 public:
  // Decides on the upload that `request` (sent from `peer`) begins, `query` being its target's
  // part after "?": one of the refusals above, to be answered with the body left unread, or
  // the upload, registered in `session` with a cancel token that is a child of
  // `session_cancel`. Blocks briefly on the file system.
  static std::variant<HttpResponse, Upload> admit(const std::shared_ptr<WebSession>& session,
                                                  const HttpRequest& request,
                                                  const asio::ip::tcp::endpoint& peer,
                                                  std::string_view query,
                                                  const async::CancelToken& session_cancel);

  Upload(Upload&&) = default;

  // Reads the rest of the body from `stream` (its start is in `request`, the head admit() was
  // given) and saves it; returns the answer: 200 with the saved name, 409 when the session was
  // stopped with its uploads, or 500 with the failure. Only reads from `stream`, and leaves
  // the row as it is. REQUIRES: called once.
  asio::awaitable<HttpResponse> receive(asio::ip::tcp::socket& stream, const HttpRequest& request);

  // Gives the row the final state receive() reached and publishes it; when this was the last
  // upload of a draining session, the session's settle task starts. REQUIRES: receive() has
  // completed, and the answer it returned has been written.
  void finish();

 private:
  Upload(std::shared_ptr<WebSession> session, std::string id, std::string name, std::uint64_t size,
         std::filesystem::path download_dir, transfer::SpaceClaim claim, async::CancelToken cancel);

  std::shared_ptr<WebSession> session_;
  std::string id_;
  std::string name_;  // the requested name, cleaned
  std::uint64_t size_ = 0;
  std::filesystem::path download_dir_;  // as the settings said when the upload was taken
  transfer::SpaceClaim claim_;
  async::CancelToken cancel_;
  UploadEnd end_;  // set by receive()
};

}  // namespace vq::web

#endif  // VQ_CORE_WEB_UPLOAD_H_
