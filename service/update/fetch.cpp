/*
 * fetch runs one blocking libcurl transfer per call on a fresh easy handle, setting protocols,
 * redirect limits, timeouts and a size cap before it starts. Two callbacks share a Transfer with
 * it: take_body counts the bytes and passes each piece to the sink, and watch_stop ends the
 * transfer when `stop` is set. A reason left by a callback wins over libcurl's result code, which
 * is then turned into an HTTP status, a size message or libcurl's own text. fetch_text is fetch
 * with a sink that appends to a string.
 */
#include "service/update/fetch.h"

#include <memory>
#include <optional>

#include "service/update/curl_library.h"

namespace vq::update {
namespace {

// What the callbacks of one transfer share with fetch.
struct Transfer {
  // References into fetch's frame; they stay valid because the Transfer lives there for the whole
  // easy_perform call.
  const FetchSink& sink;
  std::uint64_t max_bytes;
  const std::atomic<bool>& stop;
  std::uint64_t received = 0;
  // Set only by a callback just before it ends the transfer; fetch checks it first after the
  // transfer returns.
  std::optional<Status> failed;  // why a callback ended the transfer
};

// The write callback receives `size * count` bytes per call, and the check runs before the count
// grows, so `received` never passes `max_bytes`. With the 19-byte test feed and a limit of 5: 0 +
// 19 > 5, so the sink is never called.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t.received + n > t.max_bytes) {
    t.failed = Status::error("larger than " + std::to_string(t.max_bytes) + " bytes");
    // A return value other than `n` ends the transfer with a write error, which fetch replaces by
    // the reason stored in `failed`.
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += n;
  Status taken = t.sink(std::span<const std::uint8_t>(reinterpret_cast<std::uint8_t*>(data), n));
  if (!taken.ok()) {
    t.failed = taken;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int watch_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.stop.load()) return 0;
  t.failed = Status::error("stopped");
  return 1;
}

}  // namespace

Status fetch(const std::string& url, std::uint64_t max_bytes, const FetchSink& sink,
             const FetchTuning& tuning, const std::atomic<bool>& stop) {
  auto failure = [&](std::string why) {
    return Status::error("could not fetch " + url + ": " + why);
  };
  Result<CurlLibrary> library = system_curl();
  if (!library.ok()) return library.status().wrap("could not fetch " + url);
  const CurlLibrary& lib = *library;
  // easy_cleanup is the deleter, so the handle is freed on every return path below.
  std::unique_ptr<CURL, decltype(lib.easy_cleanup)> curl(lib.easy_init(), lib.easy_cleanup);
  if (curl == nullptr) return failure("libcurl could not start");

  Transfer transfer{sink, max_bytes, stop, 0, std::nullopt};
  // Zeroed so that an empty first byte means libcurl left no detailed message.
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  // An option the loaded libcurl does not know (an older one than the program was built
  // with) fails the fetch rather than go unheeded: some of them are what keeps it safe.
  CURLcode refused = CURLE_OK;
  // easy_setopt is variadic, so each value must already have the type libcurl reads: long for
  // plain numbers (hence the L suffixes), curl_off_t for _LARGE options. After the first refusal
  // no further option is set.
  auto set = [&](CURLoption option, auto value) {
    if (refused == CURLE_OK) refused = lib.easy_setopt(c, option, value);
  };
  const bool secure = url.starts_with("https://");
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https,http,file");
  // A feed reached over https stays on https; the signatures guard the content either way.
  set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "https,http");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_FAILONERROR, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, "Parcelwick");
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(tuning.connect_timeout.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(tuning.stall_limit.count()));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  set(CURLOPT_WRITEFUNCTION, &take_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &watch_stop);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  set(CURLOPT_ERRORBUFFER, static_cast<char*>(error_text));
  if (refused != CURLE_OK) return failure(lib.easy_strerror(refused));

  CURLcode code = lib.easy_perform(c);
  // A callback's reason comes first: libcurl would report only a write error or an abort by
  // callback.
  if (transfer.failed) return transfer.failed->wrap("could not fetch " + url);
  // FAILONERROR turns an HTTP status of 400 or more into this code; the test's missing file gives
  // "HTTP 404".
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    // `status` stays 0 if libcurl cannot report the response code.
    lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return failure("HTTP " + std::to_string(status));
  }
  // Raised by MAXFILESIZE_LARGE when the size is known before the body arrives; the message
  // matches take_body's, so callers cannot tell the two paths apart.
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return failure("larger than " + std::to_string(max_bytes) + " bytes");
  }
  // The error buffer is usually more specific than the code's generic text.
  if (code != CURLE_OK)
    return failure(error_text[0] != '\0' ? error_text : lib.easy_strerror(code));
  return Status();
}

Result<std::string> fetch_text(const std::string& url, std::uint64_t max_bytes,
                               const FetchTuning& tuning, const std::atomic<bool>& stop) {
  std::string body;
  // The sink never fails, and take_body keeps `body` within `max_bytes`.
  Status fetched = fetch(
      url, max_bytes,
      [&body](std::span<const std::uint8_t> piece) {
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return Status();
      },
      tuning, stop);
  // On failure the partial body is dropped and only the status is returned.
  if (!fetched.ok()) return fetched;
  return body;
}

}  // namespace vq::update
