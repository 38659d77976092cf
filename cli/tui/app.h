// App: the interactive screen's whole state, and the small rules over it that several parts
// share. The main loop (run_tui.h) owns it; the event handlers (client_events.h, keys.h,
// actions.h) change it; the drawing (draw.h) reads it and writes back only the scroll
// position and the history's height.
//
// Threads: the io_context's thread, as the one task of the screen.
#ifndef VQ_CLI_TUI_APP_H_
#define VQ_CLI_TUI_APP_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/api/peer_info.h"
#include "core/api/snapshot.h"
#include "core/api/transfer.h"
#include "core/storage/chat_entry.h"
#include "core/storage/config.h"

namespace vq::tui {

// The shared conversation's id.
inline constexpr std::string_view kEveryone = "everyone";

using Clock = std::chrono::steady_clock;
// How long a status message stays.
inline constexpr std::chrono::seconds kStatusLife{6};

// A status-line message and when it was set.
struct StatusLine {
  std::string text;
  Clock::time_point since;
};

// The popup over the screen.
struct HelpOverlay {};
struct PeersOverlay {};
struct QrOverlay {
  std::vector<std::string> code;  // the QR code of the link as text lines
  std::string link;
};
// The notices of the engine's start, each whole: they say what the user must know before
// going on (settings set aside, a port taken), more than the status line holds or keeps.
struct NoticesOverlay {
  std::vector<std::string> notices;  // in the order given
};
using Overlay = std::variant<HelpOverlay, PeersOverlay, QrOverlay, NoticesOverlay>;

struct App {
  std::string me;  // this device's fingerprint
  storage::Config config;
  std::vector<api::PeerInfo> peers;       // in screen order
  std::string current{kEveryone};         // the conversation shown: "everyone" or a device id
  std::vector<api::PendingOffer> offers;  // oldest first
  std::string input;
  std::size_t cursor = 0;  // in characters (code points) of `input`, never past its end
  std::vector<std::string> attachments;  // paths waiting to be sent to `current`
  std::optional<StatusLine> status;
  // Once set, the screen ends: empty when the user quit, else the error line's text.
  std::optional<std::string> quit;
  std::optional<Overlay> overlay;
  // The histories loaded so far, oldest entry first.
  std::map<std::string, std::vector<storage::ChatEntry>> conversations;
  std::map<std::string, std::uint32_t> unread;
  // The transfers still running, by id; finished ones are never kept.
  std::map<std::string, api::TransferSnapshot> transfers;
  bool standalone = false;       // the engine runs in this process, not in the service
  std::size_t scroll = 0;        // history lines scrolled up from the bottom
  std::size_t view_height = 10;  // rows of the history area at the last draw
};

// The App to start from: the snapshot's fingerprint, settings, devices, offers and unread
// counts, and its transfers that still run.
App make_app(const api::Snapshot& snapshot, bool standalone);

// Sets the status line to `text`, from now.
void set_status(App& app, std::string text);

// "everyone", then the id of every device in `peers`, in order.
std::vector<std::string> conversation_targets(const std::vector<api::PeerInfo>& peers);

// The first device of `app.peers` with `id`, or nullptr. Valid until `app.peers` changes.
const api::PeerInfo* find_peer(const App& app, std::string_view id);

// The running transfer with the device `conv` that started last, or nullptr.
const api::TransferSnapshot* latest_transfer_for(
    const std::map<std::string, api::TransferSnapshot>& transfers, std::string_view conv);

// ": {error}" for an error, nothing for none.
std::optional<std::string> error_suffix(const std::optional<std::string>& error);

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_APP_H_
