// say: one chat message to a device or to everyone.
#include <utility>

#include "cli/backend.h"
#include "cli/commands.h"
#include "cli/devices.h"
#include "core/async/race.h"

namespace vq::cli {
namespace {

// The conversation every device shares.
constexpr std::string_view kEveryone = "everyone";

bool names_everyone(std::string_view word) {
  if (word.size() != kEveryone.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kEveryone[i]) return false;
  }
  return true;
}

}  // namespace

asio::awaitable<Result<int>> run_say(const CommandContext& context, std::string device,
                                     std::string text) {
  Result<OpenedBackend> opened = co_await Backend::open(context, true);
  if (!opened.ok()) co_return opened.status();
  const Backend& backend = opened->backend;

  std::string conv;
  if (names_everyone(device)) {
    co_await standalone_grace(backend, context.tuning);
    conv = kEveryone;
  } else {
    Result<api::PeerInfo> peer = co_await wait_for_peer(backend, device, context.tuning);
    if (!peer.ok()) {
      co_await backend.shutdown();
      co_return peer.status();
    }
    conv = peer->id;
  }

  // A named request: the g++ 12 co_await workaround (CMakeLists.txt).
  api::Request request{api::Request::SendMessage{std::move(conv), std::move(text)}};
  Result<api::Reply> reply = co_await backend.request(std::move(request));
  // The session writer sends the message while this waits.
  co_await async::sleep_for(context.tuning.say_linger);
  co_await backend.shutdown();
  if (!reply.ok()) co_return reply.status();
  co_return 0;
}

}  // namespace vq::cli
