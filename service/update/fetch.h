// Fetching an update feed's files with libcurl: https://, http:// and file:// only, redirects
// followed (at most five, never from https:// to anything else), the body handed to a sink
// piece by piece and refused beyond a size limit, and a transfer that stalls given up.
//
// Blocking: run on the blocking pool. Any thread; libcurl is set up on first use.
#ifndef VQ_SERVICE_UPDATE_FETCH_H_
#define VQ_SERVICE_UPDATE_FETCH_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/base/result.h"

namespace vq::update {

// The waits of a fetch. The program runs with the defaults; tests may shorten them.
struct FetchTuning {
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer that moves no byte for this long is given up.
  std::chrono::seconds stall_limit{60};
};

// Takes each piece of the body in order; an error ends the fetch with that error.
using FetchSink = std::function<Status(std::span<const std::uint8_t>)>;

// Fetches `url`, handing its body to `sink`. Fails with "could not fetch {url}: {why}", where
// `why` is libcurl's reason, "HTTP {code}", "larger than {max_bytes} bytes", "stopped" (when
// `stop` was set meanwhile), or the sink's error.
Status fetch(const std::string& url, std::uint64_t max_bytes, const FetchSink& sink,
             const FetchTuning& tuning, const std::atomic<bool>& stop);

// The whole body of `url` as text, at most `max_bytes`; errors as fetch.
Result<std::string> fetch_text(const std::string& url, std::uint64_t max_bytes,
                               const FetchTuning& tuning, const std::atomic<bool>& stop);

}  // namespace vq::update

#endif  // VQ_SERVICE_UPDATE_FETCH_H_
