// Effects: what the screen's event handlers may do besides changing the App: send a request
// to the engine and await its reply, ring the bell, suspend the program, and look at the disk
// for dropped paths. The main loop gives the real ones (the backend, the terminal,
// path_exists); tests give fakes.
//
// Threads: the io_context's thread.
#ifndef VQ_CLI_TUI_EFFECTS_H_
#define VQ_CLI_TUI_EFFECTS_H_

#include <asio/awaitable.hpp>
#include <functional>

#include "cli/tui/app.h"
#include "cli/tui/dropped.h"
#include "core/api/reply.h"
#include "core/api/request.h"
#include "core/base/result.h"

namespace vq::tui {

struct Effects {
  // Sends one request and awaits its reply or error.
  std::function<asio::awaitable<Result<api::Reply>>(api::Request)> request;
  // Writes the bell.
  std::function<void()> ring_bell;
  // Ctrl+Z: gives the terminal back and stops until continued.
  std::function<void()> suspend;
  // Whether something is at a path.
  ExistsTest exists;
};

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_EFFECTS_H_
