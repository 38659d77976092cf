#include "core/web/upload.h"

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <utility>

#include "core/async/as_tuple.h"
#include "core/async/race.h"
#include "core/json/writer.h"
#include "core/node/ids.h"
#include "core/node/sockets.h"
#include "core/platform/files.h"
#include "core/storage/filenames.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/web/upload_file.h"
#include "core/web/upload_name.h"

namespace vq::web {
namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using api::WebUploadState;
using async::kAsTuple;

UploadEnd failed(std::string why) { return UploadEnd{WebUploadState::kFailed, std::move(why)}; }

// The system's own description of what went wrong, without the path the error names.
std::string description(const Status& error) {
  const Status* innermost = &error;
  while (innermost->cause() != nullptr) innermost = innermost->cause();
  return std::string(innermost->text());
}

// "{context}: {the system's description}".
std::string error_with_context(std::string_view context, const Status& error) {
  return std::string(context) + ": " + description(error);
}

// Reads the body from `received` up to `size` into `file`, counting what is written off
// `claim`, `reading_since` telling when the read under way began (none between reads).
// Nothing when the whole body is in; otherwise the failure.
asio::awaitable<std::optional<UploadEnd>> read_rest(tcp::socket& stream, UploadFile& file,
                                                    transfer::SpaceClaim& claim,
                                                    std::uint64_t& received, std::uint64_t size,
                                                    std::optional<Clock::time_point>& reading_since,
                                                    WebSession& session, const std::string& id) {
  while (received < size) {
    // Read straight into the file's buffer, never past the declared length.
    std::span<std::uint8_t> room = file.room();
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - received, room.size()));
    reading_since = Clock::now();
    auto [error, count] = co_await stream.async_read_some(asio::buffer(room.data(), n), kAsTuple);
    reading_since.reset();
    if (error || count == 0) co_return failed("the connection was lost");
    Status committed = co_await file.commit(count);
    if (!committed.ok()) co_return failed(error_with_context("can't write the file", committed));
    received += count;
    claim.written(count);
    session.update_upload_progress(id, received);
  }
  co_return std::nullopt;
}

// Completes once a read has waited `limit` for data; the time spent writing between reads
// does not count.
asio::awaitable<void> stalled(const std::optional<Clock::time_point>& reading_since,
                              Clock::duration limit) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (reading_since && now - *reading_since >= limit) co_return;
    co_await async::sleep_for(reading_since ? *reading_since + limit - now : limit);
  }
}

// Steps from the temporary file in `folder` to the saved one: the early bytes, the rest of the
// body, the final name, counting what is written off `claim`.
asio::awaitable<UploadEnd> receive_body(tcp::socket& stream, const HttpRequest& request,
                                        std::uint64_t size, const std::string& id,
                                        const std::string& name, const fs::path& download_dir,
                                        const fs::path& folder, transfer::SpaceClaim& claim,
                                        WebSession& session, const async::CancelToken& cancel) {
  const node::Node& node = *session.node();
  Status made = platform::create_directories(folder, 0700);
  if (!made.ok()) co_return failed(error_with_context("can't write to the download folder", made));
  Result<UploadFile> file = co_await UploadFile::create(node.blocking, folder / "data");
  if (!file.ok()) {
    co_return failed(error_with_context("can't write to the download folder", file.status()));
  }

  // Bytes past the declared length are never written.
  const std::string_view early =
      std::string_view(request.body_start)
          .substr(0, std::min<std::uint64_t>(size, request.body_start.size()));
  Status taken = co_await file->append(early);
  if (!taken.ok()) co_return failed(error_with_context("can't write the file", taken));
  std::uint64_t received = early.size();
  claim.written(received);
  if (received != 0) session.update_upload_progress(id, received);

  // The rest is read under one watch for the whole body, not a race per read: a body is
  // read in tens of thousands of pieces, and each race costs a timer and two tasks.
  std::optional<Clock::time_point> reading_since;
  auto reading = read_rest(stream, *file, claim, received, size, reading_since, session, id);
  auto quiet = stalled(reading_since, node.options.tuning.web_idle_limit);
  auto stopped = cancel.cancelled();
  using asio::experimental::awaitable_operators::operator||;
  std::variant<std::optional<UploadEnd>, std::monostate, std::monostate> first =
      co_await (std::move(reading) || std::move(quiet) || std::move(stopped));
  switch (first.index()) {
    case 0:
      if (std::optional<UploadEnd>& ended = std::get<0>(first); ended) co_return std::move(*ended);
      break;
    case 1:
      co_return failed("the browser stopped sending");
    default:
      co_return UploadEnd{WebUploadState::kCanceled, {}};
  }
  Status finished = co_await file->finish();
  if (!finished.ok()) co_return failed(error_with_context("can't write the file", finished));

  const std::string base = storage::received_item_name(sender_word(request.user_agent),
                                                       storage::local_date_text(), name);
  Result<fs::path> saved =
      session.download_folder()->save_under_free_name(folder / "data", download_dir, base);
  if (!saved.ok()) co_return failed(error_with_context("can't save the file", saved.status()));
  co_return UploadEnd{WebUploadState::kDone, platform::path_text(*saved)};
}

// The browser's answer to an upload that ended as `end` says.
HttpResponse answer(const UploadEnd& end) {
  switch (end.state) {
    case WebUploadState::kDone: {
      std::string body = "{\"saved\":";
      json::append_string(body, platform::path_text(fs::path(end.text).filename()));
      body += '}';
      return HttpResponse{std::string(kStatusOk), std::string(kJson), std::move(body)};
    }
    case WebUploadState::kCanceled:
      return HttpResponse{std::string(kStatusConflict), std::string(kPlainText),
                          "Canceled on the receiving device."};
    case WebUploadState::kActive:
    case WebUploadState::kFailed:
      break;
  }
  return HttpResponse{std::string(kStatusServerError), std::string(kPlainText), end.text};
}

}  // namespace

std::variant<HttpResponse, Upload> Upload::admit(const std::shared_ptr<WebSession>& session,
                                                 const HttpRequest& request,
                                                 const tcp::endpoint& peer, std::string_view query,
                                                 const async::CancelToken& session_cancel) {
  std::string name = requested_upload_name(query);
  if (request.form_data) return refusal(kStatusUnsupportedMediaType, std::string(kFormRefused));
  if (!request.content_length || request.chunked) {
    return refusal(kStatusLengthRequired, "The browser didn't say how big the file is.");
  }
  const std::uint64_t size = *request.content_length;
  fs::path download_dir = node::config_snapshot(*session->node()).download_dir;
  if (Status made = platform::create_directories(download_dir, 0777); !made.ok()) {
    return refusal(kStatusServerError,
                   error_with_context("Can't create the download folder", made));
  }
  // Counted with every download running now, peer receives too, and held while this one runs;
  // a new device's receive in the way gives its room up.
  std::optional<transfer::SpaceClaim> claim =
      session->download_folder()->claim_room(download_dir, size);
  if (!claim) {
    return refusal(kStatusInsufficientStorage,
                   "Not enough free disk space on the receiving device.");
  }

  std::string id = node::new_id();
  async::CancelToken cancel = session_cancel.child();
  api::WebUpload row{id,
                     name,
                     size,
                     0,
                     WebUploadState::kActive,
                     std::nullopt,
                     std::nullopt,
                     node::ip_text(peer.address())};
  if (!session->register_upload(std::move(row), cancel)) {
    return refusal(kStatusUnavailable, "Receiving has stopped.");
  }
  return Upload(session, std::move(id), std::move(name), size, std::move(download_dir),
                std::move(*claim), std::move(cancel));
}

Upload::Upload(std::shared_ptr<WebSession> session, std::string id, std::string name,
               std::uint64_t size, fs::path download_dir, transfer::SpaceClaim claim,
               async::CancelToken cancel)
    : session_(std::move(session)),
      id_(std::move(id)),
      name_(std::move(name)),
      size_(size),
      download_dir_(std::move(download_dir)),
      claim_(std::move(claim)),
      cancel_(std::move(cancel)) {}

asio::awaitable<HttpResponse> Upload::receive(tcp::socket& stream, const HttpRequest& request) {
  const fs::path folder = transfer::partial_root(download_dir_) / ("web-" + id_);
  end_ = co_await receive_body(stream, request, size_, id_, name_, download_dir_, folder, claim_,
                               *session_, cancel_);
  transfer::remove_partial_folder(folder);
  transfer::remove_partial_root_if_empty(download_dir_);
  co_return answer(end_);
}

void Upload::finish() { session_->end_upload(id_, end_); }

}  // namespace vq::web
