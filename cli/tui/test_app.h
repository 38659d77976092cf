// Test helpers for the screen's model: records to fill an App with, a fake engine behind the
// Effects, and a runner for the handlers' coroutines. For tests only.
#ifndef VQ_CLI_TUI_TEST_APP_H_
#define VQ_CLI_TUI_TEST_APP_H_

#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/tui/app.h"
#include "cli/tui/effects.h"
#include "core/api/request.h"

namespace vq::tui::testing {

inline api::PeerInfo peer(std::string id, std::string name, bool online = true,
                          wire::DeviceKind kind = wire::DeviceKind::kComputer) {
  api::PeerInfo p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.device_name = p.name;
  p.online = online;
  p.kind = kind;
  p.tech = "tech";
  p.os = "linux";
  p.host = "10.0.0.7";
  return p;
}

inline storage::ChatEntry message(std::string conv, storage::Direction dir, std::string text,
                                  std::int64_t ts, std::string mid, std::string sender = "Ann") {
  storage::ChatEntry e;
  e.kind = storage::EntryKind::kMsg;
  e.dir = dir;
  e.conv = std::move(conv);
  e.sender_name = std::move(sender);
  e.text = std::move(text);
  e.ts = ts;
  e.mid = std::move(mid);
  return e;
}

// The word of a request's type, as on the wire.
inline std::string_view type_of(const api::Request& r) {
  return api::kRequestTags[r.value.index()];
}

// An engine that answers every request with `answer` and remembers them; a disk holding
// exactly `files`; a bell and a suspend that count.
struct FakeEngine {
  std::vector<api::Request> requests;
  std::function<Result<api::Reply>(const api::Request&)> answer = [](const api::Request&) {
    return Result<api::Reply>(api::Reply{api::Reply::Ok{}});
  };
  std::set<std::string> files;
  int bells = 0;
  int suspends = 0;

  Effects effects() {
    Effects e;
    e.request = [this](api::Request r) -> asio::awaitable<Result<api::Reply>> {
      requests.push_back(r);
      co_return answer(requests.back());
    };
    e.ring_bell = [this] { ++bells; };
    e.suspend = [this] { ++suspends; };
    e.exists = [this](const std::string& p) { return files.count(p) != 0; };
    return e;
  }

  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const api::Request& r : requests) out.emplace_back(type_of(r));
    return out;
  }
};

// Sets the time zone (TZ) until the value dies.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Runs `task` to its end on an io_context of its own; rethrows what escapes it.
inline void run(asio::awaitable<void> task) {
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vq::tui::testing

#endif  // VQ_CLI_TUI_TEST_APP_H_
