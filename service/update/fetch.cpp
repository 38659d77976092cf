#include "service/update/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

namespace vq::update {
namespace {

// What the callbacks of one transfer share with fetch.
struct Transfer {
  const FetchSink& sink;
  std::uint64_t max_bytes;
  const std::atomic<bool>& stop;
  std::uint64_t received = 0;
  std::optional<Status> failed;  // why a callback ended the transfer
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t.received + n > t.max_bytes) {
    t.failed = Status::error("larger than " + std::to_string(t.max_bytes) + " bytes");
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

void set_up_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Status fetch(const std::string& url, std::uint64_t max_bytes, const FetchSink& sink,
             const FetchTuning& tuning, const std::atomic<bool>& stop) {
  set_up_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  auto failure = [&](std::string why) {
    return Status::error("could not fetch " + url + ": " + why);
  };
  if (curl == nullptr) return failure("libcurl could not start");

  Transfer transfer{sink, max_bytes, stop, 0, std::nullopt};
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  const bool secure = url.starts_with("https://");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http,file");
  // A feed reached over https stays on https; the signatures guard the content either way.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "https,http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Parcelwick");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(tuning.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(tuning.stall_limit.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &take_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &watch_stop);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

  CURLcode code = curl_easy_perform(c);
  if (transfer.failed) return transfer.failed->wrap("could not fetch " + url);
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return failure("HTTP " + std::to_string(status));
  }
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return failure("larger than " + std::to_string(max_bytes) + " bytes");
  }
  if (code != CURLE_OK)
    return failure(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  return Status();
}

Result<std::string> fetch_text(const std::string& url, std::uint64_t max_bytes,
                               const FetchTuning& tuning, const std::atomic<bool>& stop) {
  std::string body;
  Status fetched = fetch(
      url, max_bytes,
      [&body](std::span<const std::uint8_t> piece) {
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return Status();
      },
      tuning, stop);
  if (!fetched.ok()) return fetched;
  return body;
}

}  // namespace vq::update
