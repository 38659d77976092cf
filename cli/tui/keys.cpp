/*
 * Turns terminal events into changes of the App and requests through Effects.
 * handle_terminal_event drops every event while an overlay is shown, a key press closing it, and
 * otherwise sends key events other than releases to on_key and pastes to on_paste. Enter hands the
 * input line to on_enter: a leading "/" runs a command, pending attachments are sent before any
 * text, a line that typed_paths and dropped_paths accept becomes attachments, and other text is
 * sent as a message. App.cursor counts characters, so every edit converts it to bytes with
 * prefix_bytes.
 */
#include "cli/tui/keys.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/absolute_path.h"
#include "cli/qr_code_text.h"
#include "cli/tui/actions.h"
#include "core/platform/utf8.h"
#include "core/storage/unicode.h"

namespace vq::tui {
namespace {

using term::Key;
using term::KeyCode;

// Whether `path` names only the current or a parent folder ("." "..", "./..", "../"): no
// terminal drops that, so a line or paste saying it is text, never the folder to send.
bool is_dot_path(std::string_view path) {
  // Walking to pos == size makes a trailing slash yield one more, empty segment; empty segments
  // are skipped, so "../" and ".//." count while "" and "/" give false.
  bool dots = false;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(pos, slash - pos);
    if (segment == "." || segment == "..") {
      dots = true;
    } else if (!segment.empty()) {
      return false;
    }
    pos = slash + 1;
  }
  return dots;
}

// `paths` when they can be a drop: at least one, every one there, none "." or "..".
std::optional<std::vector<std::string>> dropped_paths(std::vector<std::string> paths,
                                                      const ExistsTest& exists) {
  // An empty list is no drop, so the line or paste falls through to text.
  if (paths.empty()) return std::nullopt;
  for (const std::string& p : paths) {
    // is_dot_path runs first, sparing a disk query; exists here turns away the missing paths that
    // split_dropped can return.
    if (is_dot_path(p) || !exists(p)) return std::nullopt;
  }
  return paths;
}

// The user's home folder, for a typed "~/"; empty when unknown.
std::string_view home_folder() {
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::string_view() : std::string_view(home);
}

std::size_t input_chars(const App& app) { return storage::char_count(app.input); }

// Removes the character at character position `index` of the input line.
void erase_char(App& app, std::size_t index) {
  // The character position becomes byte offsets, so the erased range is the bytes of one character
  // as prefix_bytes counts them.
  const std::size_t begin = storage::prefix_bytes(app.input, index);
  const std::size_t end = storage::prefix_bytes(app.input, index + 1);
  app.input.erase(begin, end - begin);
}

// Leaves two lines of overlap: a height of 10 steps 8, and heights of 2 or less still step 1.
std::size_t page_step(const App& app) { return app.view_height > 2 ? app.view_height - 2 : 1; }

// `text` without white space at its end.
std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = storage::trim_white_space(text);
  if (trimmed.empty()) return text.substr(0, 0);
  // The end is measured from trimmed's position inside text, so leading white space stays: "  hi
  // \n" gives "  hi".
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

void unknown_command(App& app, std::string_view word) {
  set_status(app, "unknown command /" + std::string(word) + " — try /help");
}

asio::awaitable<void> send_message(App& app, std::string line, Effects& effects) {
  // Named before it is awaited, as everything in this file: the g++ 12 co_await
  // workaround (CMakeLists.txt).
  api::Request request{api::Request::SendMessage{app.current, std::string(trim_end(line))}};
  Result<api::Reply> reply = co_await effects.request(std::move(request));
  if (reply.ok()) {
    app.scroll = 0;
    co_return;
  }
  // On failure the untrimmed line goes back into the input with the cursor at its end, so nothing
  // typed is lost.
  app.input = std::move(line);
  app.cursor = input_chars(app);
  set_status(app, reply.status().to_string());
}

asio::awaitable<void> show_qr(App& app, Effects& effects) {
  api::Request request{api::Request::ConnectLink{}};
  Result<api::Reply> reply = co_await effects.request(std::move(request));
  if (!reply.ok()) {
    set_status(app, reply.status().to_string());
    co_return;
  }
  auto* link = std::get_if<api::Reply::Link>(&reply->value);
  if (link == nullptr) co_return;
  Result<std::vector<std::string>> code = cli::qr_code_text(link->link);
  if (!code.ok()) {
    set_status(app, code.status().to_string());
    co_return;
  }
  // The overlay holds the QR rows and the link, until the next key press.
  app.overlay = QrOverlay{*std::move(code), std::move(link->link)};
}

asio::awaitable<void> add_device(App& app, std::string argument, Effects& effects) {
  api::Request request;
  // An argument beginning with this scheme is added from the link; anything else goes as a peer
  // address.
  if (argument.starts_with("parcelwick://")) {
    request.value = api::Request::AddFromLink{argument};
  } else {
    request.value = api::Request::AddPeer{argument};
  }
  Result<api::Reply> reply = co_await effects.request(std::move(request));
  if (!reply.ok()) {
    set_status(app, reply.status().to_string());
  } else if (auto* peer = std::get_if<api::Reply::Peer>(&reply->value)) {
    set_status(app, "Connected to " + peer->peer.name);
  } else {
    set_status(app, "Added " + argument + "; connecting…");
  }
}

asio::awaitable<void> send_paths(App& app, std::string_view argument, Effects& effects) {
  // Plain shell words are tried first; only when one is missing does split_dropped get a chance,
  // which can read the whole argument as one path, such as "My File.txt".
  std::vector<std::string> list = split_shell_words(argument);
  const bool all_exist =
      !list.empty() && std::all_of(list.begin(), list.end(),
                                   [&](const std::string& p) { return effects.exists(p); });
  if (!all_exist) list = split_dropped(argument, effects.exists);
  if (list.empty()) {
    set_status(app, "usage: /send <path>…");
    co_return;
  }
  // split_dropped can return paths that do not exist, so each is checked again and the first
  // missing one is named.
  for (const std::string& p : list) {
    if (!effects.exists(p)) {
      set_status(app, "not found: " + p);
      co_return;
    }
  }
  // New paths join any already attached, and all are sent together.
  app.attachments.insert(app.attachments.end(), list.begin(), list.end());
  co_await send_attachments(app, effects);
}

asio::awaitable<void> answer_offer(App& app, bool accept, Effects& effects) {
  if (app.offers.empty()) {
    set_status(app, "No pending offers.");
    co_return;
  }
  // The oldest pending offer, at the front, is answered; the reply is not shown.
  api::Request request{api::Request::RespondOffer{app.offers.front().tid, accept}};
  Result<api::Reply> ignored = co_await effects.request(std::move(request));
  static_cast<void>(ignored);
}

asio::awaitable<void> cancel_latest(App& app, Effects& effects) {
  const api::TransferSnapshot* latest = latest_transfer_for(app.transfers, app.current);
  if (latest == nullptr) {
    set_status(app, "No transfer to cancel here.");
    co_return;
  }
  api::Request request{api::Request::CancelTransfer{latest->tid}};
  Result<api::Reply> ignored = co_await effects.request(std::move(request));
  static_cast<void>(ignored);
}

// Runs the command of `line`, which begins with "/".
asio::awaitable<void> run_command(App& app, std::string_view line, Effects& effects) {
  const std::string_view rest = line.substr(1);
  // Only a space ends the command word, so "/send\tx" is read as the word "send\tx".
  const std::size_t space = rest.find(' ');
  const std::string word(rest.substr(0, space));
  const std::string argument(
      space == std::string_view::npos ? "" : storage::trim_white_space(rest.substr(space + 1)));

  if (word == "?" || word == "help") {
    app.overlay = HelpOverlay{};
  } else if (word == "q" || word == "quit" || word == "exit") {
    app.quit = "";
  } else if (word == "peers") {
    app.overlay = PeersOverlay{};
  } else if (word == "qr") {
    co_await show_qr(app, effects);
  } else if (word == "send" || word == "files") {
    co_await send_paths(app, argument, effects);
  } else if (word == "accept" || word == "decline") {
    co_await answer_offer(app, word == "accept", effects);
  } else if (word == "cancel") {
    co_await cancel_latest(app, effects);
  } else if (word == "autoaccept") {
    const std::string lowered = storage::ascii_lower(argument);
    // Anything but "no", "off" and "false" in any ASCII case turns it on, even no argument:
    // "/autoaccept" enables, "/autoaccept OFF" disables.
    const bool on = lowered != "no" && lowered != "off" && lowered != "false";
    api::ConfigPatch patch;
    patch.auto_accept = on;
    std::string confirmation =
        on ? "Files are accepted automatically" : "You'll be asked before each transfer";
    co_await apply_setting(app, std::move(patch), std::move(confirmation), effects);
  } else if (argument.empty()) {
    unknown_command(app, word);  // the commands below need an argument
  } else if (word == "add") {
    co_await add_device(app, argument, effects);
  } else if (word == "name") {
    api::ConfigPatch patch;
    patch.display_name = argument;
    std::string confirmation = "Name changed";
    co_await apply_setting(app, std::move(patch), std::move(confirmation), effects);
  } else if (word == "tech") {
    api::ConfigPatch patch;
    patch.technical_name = argument;
    std::string confirmation = "Technical name changed";
    co_await apply_setting(app, std::move(patch), std::move(confirmation), effects);
  } else if (word == "downloads") {
    Result<std::string> absolute = cli::absolute_path_arg(argument);
    api::ConfigPatch patch;
    // When the path cannot be made absolute, the argument is stored as typed.
    patch.download_dir = absolute.ok() ? *std::move(absolute) : argument;
    std::string confirmation = "Download folder changed";
    co_await apply_setting(app, std::move(patch), std::move(confirmation), effects);
  } else {
    unknown_command(app, word);
  }
}

asio::awaitable<void> on_enter(App& app, Effects& effects) {
  // The input is emptied before anything is awaited; only a failed send_message puts the line
  // back.
  std::string line = std::exchange(app.input, {});
  app.cursor = 0;
  const std::string trimmed(storage::trim_white_space(line));
  if (trimmed.starts_with('/')) {
    co_await run_command(app, trimmed, effects);
    co_return;
  }
  // With attachments pending the line is never read as paths: attachments go first, then any text
  // as a message.
  if (!app.attachments.empty()) {
    co_await send_attachments(app, effects);
    if (!trimmed.empty()) co_await send_message(app, std::move(line), effects);
    co_return;
  }
  // A typed line becomes attachments only when typed_paths accepts its form and dropped_paths
  // finds every path present and none a bare "." or "..".
  std::optional<std::vector<std::string>> paths =
      dropped_paths(typed_paths(trimmed, effects.exists, home_folder()), effects.exists);
  if (paths) {
    app.attachments = *std::move(paths);
    co_await send_attachments(app, effects);
    co_return;
  }
  if (!trimmed.empty()) co_await send_message(app, std::move(line), effects);
}

void on_paste(App& app, std::string text, const Effects& effects) {
  // A paste uses split_dropped, which takes any existing path, unlike the drop-form test applied
  // on Enter.
  std::optional<std::vector<std::string>> paths =
      dropped_paths(split_dropped(text, effects.exists), effects.exists);
  if (paths) {
    // Pasted paths are only attached; sending waits for Enter.
    set_status(app, "Attached " + std::to_string(paths->size()) +
                        " item(s) — press Enter to send, Esc to remove");
    app.attachments.insert(app.attachments.end(), paths->begin(), paths->end());
    return;
  }
  std::string typed;
  typed.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CRLF pairs become LF: "a\r\nb" is inserted as "a\nb", while a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    typed += text[i];
  }
  insert_at_cursor(app, typed);
}

// A character key with Control: quit, clear or suspend.
void on_control(App& app, char32_t c, Effects& effects) {
  switch (c) {
    case U'c':
      app.quit = "";
      break;
    case U'd':
      if (app.input.empty()) app.quit = "";
      break;
    case U'u':
      app.input.clear();
      app.cursor = 0;
      break;
    case U'z':
      effects.suspend();
      break;
    default:
      break;
  }
}

asio::awaitable<void> on_key(App& app, const Key& key, Effects& effects) {
  switch (key.code) {
    case KeyCode::kBackspace:
      // The cursor moves left first, so the character before it is erased.
      if (app.cursor > 0) erase_char(app, --app.cursor);
      break;
    case KeyCode::kDelete:
      if (app.cursor < input_chars(app)) erase_char(app, app.cursor);
      break;
    case KeyCode::kLeft:
      if (app.cursor > 0) --app.cursor;
      break;
    case KeyCode::kRight:
      app.cursor = std::min(app.cursor + 1, input_chars(app));
      break;
    case KeyCode::kHome:
      app.cursor = 0;
      break;
    case KeyCode::kEnd:
      app.cursor = input_chars(app);
      break;
    case KeyCode::kUp:
    case KeyCode::kBackTab:
      co_await switch_conversation(app, -1, effects);
      break;
    case KeyCode::kDown:
    case KeyCode::kTab:
      co_await switch_conversation(app, +1, effects);
      break;
    case KeyCode::kPageUp:
      app.scroll += page_step(app);
      break;
    case KeyCode::kPageDown:
      // Subtracting at most scroll keeps it from going below 0: scroll 3 with a step of 8 gives 0.
      app.scroll -= std::min(app.scroll, page_step(app));
      break;
    case KeyCode::kEscape:
      app.input.clear();
      app.cursor = 0;
      // Escape also drops pending attachments, which is how pasted ones are removed.
      app.attachments.clear();
      break;
    case KeyCode::kEnter:
      co_await on_enter(app, effects);
      break;
    case KeyCode::kChar:
      if (key.mods.control) {
        on_control(app, key.ch, effects);
      } else {
        std::string typed;
        platform::append_utf8(typed, key.ch);
        insert_at_cursor(app, typed);
      }
      break;
    default:  // Insert, function keys, the null key
      break;
  }
}

}  // namespace

void insert_at_cursor(App& app, std::string_view text) {
  // With "ab" and the cursor at 1, inserting "é" gives "aéb" and a cursor of 2: one character,
  // though two bytes.
  app.input.insert(storage::prefix_bytes(app.input, app.cursor), text);
  app.cursor += storage::char_count(text);
}

asio::awaitable<void> handle_terminal_event(App& app, term::Event event, Effects& effects) {
  const Key* key = std::get_if<Key>(&event);
  // The closing press does nothing else, and other events, releases included, are dropped while
  // the overlay is up.
  if (app.overlay) {
    if (key != nullptr && key->kind == term::KeyKind::kPress) app.overlay.reset();
    co_return;
  }
  if (key != nullptr) {
    // Releases are skipped so that a key acts once, not again when let go.
    if (key->kind != term::KeyKind::kRelease) co_await on_key(app, *key, effects);
  } else if (auto* paste = std::get_if<term::Paste>(&event)) {
    on_paste(app, std::move(paste->text), effects);
  }
  // Resize, mouse and focus: the next draw takes the new size.
}

}  // namespace vq::tui
