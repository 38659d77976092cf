#include "core/web/upload.h"

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include "core/async/race.h"
#include "core/json/writer.h"
#include "core/node/ids.h"
#include "core/node/sockets.h"
#include "core/platform/files.h"
#include "core/storage/filenames.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/web/http_response.h"
#include "core/web/http_server.h"
#include "core/web/upload_file.h"
#include "core/web/upload_name.h"
#include "core/web/web_session.h"

namespace vq::web {
namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// How an upload's body phase ended.
struct Outcome {
  enum class Kind { kSaved, kFailed, kCanceled };
  Kind kind = Kind::kFailed;
  std::string text;  // saved: the file's path; failed: why

  static Outcome failed(std::string why) { return {Kind::kFailed, std::move(why)}; }
};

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

// Enters the upload's row and cancel token; false, entering nothing, when the session has
// ended.
bool register_upload(node::Node& node, api::WebUpload row, const async::CancelToken& cancel) {
  {
    auto web = node.web.lock();
    if (!web->session_cancel) return false;
    web->active_uploads.insert_or_assign(row.id, cancel);
    auto& uploads = web->receive_state.uploads;
    uploads.push_back(std::move(row));
    if (uploads.size() > kMaxUploadRows) {
      prune_finished_uploads(uploads, uploads.size() - kMaxUploadRows);
    }
  }
  publish_web_state(node);
  return true;
}

// Reads the body from `received` up to `size` into `file`, counting what is written off
// `claim`, `reading_since` telling when the read under way began (none between reads).
// Nothing when the whole body is in; otherwise the failure.
asio::awaitable<std::optional<Outcome>> read_rest(tcp::socket& stream, UploadFile& file,
                                                  transfer::SpaceClaim& claim,
                                                  std::uint64_t& received, std::uint64_t size,
                                                  std::optional<Clock::time_point>& reading_since,
                                                  const std::shared_ptr<node::Node>& node,
                                                  const std::string& id) {
  while (received < size) {
    // Read straight into the file's buffer, never past the declared length.
    std::span<std::uint8_t> room = file.room();
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - received, room.size()));
    reading_since = Clock::now();
    auto [error, count] = co_await stream.async_read_some(asio::buffer(room.data(), n), kAsTuple);
    reading_since.reset();
    if (error || count == 0) co_return Outcome::failed("the connection was lost");
    Status committed = co_await file.commit(count);
    if (!committed.ok()) {
      co_return Outcome::failed(error_with_context("can't write the file", committed));
    }
    received += count;
    claim.written(count);
    update_upload_progress(node, id, received);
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
asio::awaitable<Outcome> receive_body(tcp::socket& stream, const HttpRequest& request,
                                      std::uint64_t size, const std::string& id,
                                      const std::string& name, const fs::path& download_dir,
                                      const fs::path& folder, transfer::SpaceClaim& claim,
                                      const std::shared_ptr<node::Node>& node,
                                      transfer::DownloadFolder& downloads,
                                      const async::CancelToken& cancel) {
  Status made = platform::create_directories(folder, 0700);
  if (!made.ok())
    co_return Outcome::failed(error_with_context("can't write to the download folder", made));
  Result<UploadFile> file = co_await UploadFile::create(node->blocking, folder / "data");
  if (!file.ok()) {
    co_return Outcome::failed(
        error_with_context("can't write to the download folder", file.status()));
  }

  // Bytes past the declared length are never written.
  const std::string_view early =
      std::string_view(request.body_start)
          .substr(0, std::min<std::uint64_t>(size, request.body_start.size()));
  Status taken = co_await file->append(early);
  if (!taken.ok()) co_return Outcome::failed(error_with_context("can't write the file", taken));
  std::uint64_t received = early.size();
  claim.written(received);
  if (received != 0) update_upload_progress(node, id, received);

  // The rest is read under one watch for the whole body, not a race per read: a body is
  // read in tens of thousands of pieces, and each race costs a timer and two tasks.
  std::optional<Clock::time_point> reading_since;
  auto reading = read_rest(stream, *file, claim, received, size, reading_since, node, id);
  auto quiet = stalled(reading_since, node->options.tuning.web_idle_limit);
  auto stopped = cancel.cancelled();
  using asio::experimental::awaitable_operators::operator||;
  std::variant<std::optional<Outcome>, std::monostate, std::monostate> first =
      co_await (std::move(reading) || std::move(quiet) || std::move(stopped));
  switch (first.index()) {
    case 0:
      if (std::optional<Outcome>& ended = std::get<0>(first); ended) co_return std::move(*ended);
      break;
    case 1:
      co_return Outcome::failed("the browser stopped sending");
    default:
      co_return Outcome{Outcome::Kind::kCanceled, {}};
  }
  Status finished = co_await file->finish();
  if (!finished.ok())
    co_return Outcome::failed(error_with_context("can't write the file", finished));

  const std::string base = storage::received_item_name(sender_word(request.user_agent),
                                                       storage::local_date_text(), name);
  Result<fs::path> saved = downloads.save_under_free_name(folder / "data", download_dir, base);
  if (!saved.ok())
    co_return Outcome::failed(error_with_context("can't save the file", saved.status()));
  co_return Outcome{Outcome::Kind::kSaved, platform::path_text(*saved)};
}

// Gives the row its final state and publishes it; then, when this was the last upload of a
// draining session, starts the session's settle task.
void record_outcome(const std::shared_ptr<node::Node>& node, const std::string& id,
                    const Outcome& outcome) {
  {
    auto web = node->web.lock();
    web->active_uploads.erase(id);
    auto& uploads = web->receive_state.uploads;
    auto row = std::find_if(uploads.begin(), uploads.end(),
                            [&id](const api::WebUpload& u) { return u.id == id; });
    if (row != uploads.end()) {
      switch (outcome.kind) {
        case Outcome::Kind::kSaved:
          row->state = api::WebUploadState::kDone;
          row->received = row->size;
          row->path = outcome.text;
          break;
        case Outcome::Kind::kFailed:
          row->state = api::WebUploadState::kFailed;
          row->error = outcome.text;
          break;
        case Outcome::Kind::kCanceled:
          row->state = api::WebUploadState::kCanceled;
          break;
      }
    }
  }
  publish_web_state(*node);
  std::optional<std::uint64_t> settle;
  {
    auto web = node->web.lock();
    if (web->receive_state.draining && web->active_uploads.empty()) settle = web->generation;
  }
  if (settle) node::spawn_task(*node, "web settle", upload_settle_task(node, *settle));
}

}  // namespace

asio::awaitable<void> web_upload(tcp::socket stream, HttpRequest request, tcp::endpoint peer,
                                 std::shared_ptr<node::Node> node,
                                 std::shared_ptr<transfer::DownloadFolder> downloads,
                                 std::string query, async::CancelToken session_cancel) {
  const node::Tuning& tuning = node->options.tuning;
  std::string name = requested_upload_name(query);

  if (request.form_data) {
    co_await reject_and_drain(std::move(stream), kStatusUnsupportedMediaType, kFormRefused, tuning);
    co_return;
  }
  if (!request.content_length || request.chunked) {
    co_await reject_and_drain(std::move(stream), kStatusLengthRequired,
                              "The browser didn't say how big the file is.", tuning);
    co_return;
  }
  const std::uint64_t size = *request.content_length;
  const fs::path download_dir = node::config_snapshot(*node).download_dir;
  if (Status made = platform::create_directories(download_dir, 0777); !made.ok()) {
    const std::string message = error_with_context("Can't create the download folder", made);
    co_await reject_and_drain(std::move(stream), kStatusServerError, message, tuning);
    co_return;
  }
  // Counted with every download running now, peer receives too, and held while this one runs.
  std::optional<transfer::SpaceClaim> claim = downloads->claim_room(download_dir, size);
  if (!claim) {
    co_await reject_and_drain(std::move(stream), kStatusInsufficientStorage,
                              "Not enough free disk space on the receiving device.", tuning);
    co_return;
  }

  const std::string id = node::new_id();
  const async::CancelToken cancel = session_cancel.child();
  api::WebUpload row{id,
                     name,
                     size,
                     0,
                     api::WebUploadState::kActive,
                     std::nullopt,
                     std::nullopt,
                     node::ip_text(peer.address())};
  if (!register_upload(*node, std::move(row), cancel)) {
    co_await reject_and_drain(std::move(stream), kStatusUnavailable, "Receiving has stopped.",
                              tuning);
    co_return;
  }

  if (request.expect_continue) {
    auto go_on = asio::async_write(stream, asio::buffer(kContinueLine), kAsTuple);
    // The browser may be gone; the body read below finds out.
    co_await async::with_timeout(tuning.web_idle_limit, std::move(go_on));
  }
  const fs::path folder = transfer::partial_root(download_dir) / ("web-" + id);
  Outcome outcome = co_await receive_body(stream, request, size, id, name, download_dir, folder,
                                          *claim, node, *downloads, cancel);
  transfer::remove_partial_folder(folder);
  transfer::remove_partial_root_if_empty(download_dir);

  std::string body;
  std::string_view status = kStatusServerError;
  std::string_view type = kPlainText;
  switch (outcome.kind) {
    case Outcome::Kind::kSaved:
      status = kStatusOk;
      type = kJson;
      body = "{\"saved\":";
      json::append_string(body, platform::path_text(fs::path(outcome.text).filename()));
      body += '}';
      break;
    case Outcome::Kind::kCanceled:
      status = kStatusConflict;
      body = "Canceled on the receiving device.";
      break;
    case Outcome::Kind::kFailed:
      body = outcome.text;
      break;
  }
  Status written = co_await write_response(stream, status, type, body, tuning.web_idle_limit);
  static_cast<void>(written);  // the outcome stands whether the browser hears of it or not
  record_outcome(node, id, outcome);
}

}  // namespace vq::web
