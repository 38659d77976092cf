/*
 * Coroutines for the shared screen actions, each sending its engine requests through
 * Effects::request and awaiting them inline. switch_conversation picks the next target and hands
 * it to open_conversation, which loads a history once and clears the unread count.
 * send_attachments and apply_setting report through set_status: an error for both, and the
 * confirmation as well for apply_setting.
 */
#include "cli/tui/actions.h"

#include <utility>
#include <vector>

#include "cli/absolute_path.h"

namespace vq::tui {

asio::awaitable<void> open_conversation(App& app, std::string id, Effects& effects) {
  app.current = id;
  app.scroll = 0;
  // History is fetched only while it is absent, so a failed or non-History reply leaves it
  // unloaded and the next open asks again.
  if (!app.conversations.contains(id)) {
    // Named before it is awaited, as everything in this file: the g++ 12 co_await
    // workaround (CMakeLists.txt).
    api::Request request{api::Request::History{id, kHistoryLimit}};
    Result<api::Reply> reply = co_await effects.request(std::move(request));
    if (reply.ok()) {
      if (auto* history = std::get_if<api::Reply::History>(&reply->value)) {
        app.conversations[id] = std::move(history->entries);
      }
    }
  }
  // erase returns how many entries it removed, so mark-read is sent only when an unread count
  // existed.
  if (app.unread.erase(id) > 0) {
    api::Request request{api::Request::MarkRead{id}};
    Result<api::Reply> ignored = co_await effects.request(std::move(request));
    static_cast<void>(ignored);
  }
}

asio::awaitable<void> switch_conversation(App& app, int step, Effects& effects) {
  const std::vector<std::string> targets = conversation_targets(app.peers);
  const auto n = static_cast<long>(targets.size());
  // i stays 0, the "everyone" slot, when the current id is not among the targets.
  long i = 0;
  for (long k = 0; k < n; ++k) {
    if (targets[static_cast<std::size_t>(k)] == app.current) {
      i = k;
      break;
    }
  }
  // Adding n before the second modulo keeps the index non-negative: with 3 targets, i = 0 and step
  // -1 give (-1 % 3 + 3) % 3 = 2.
  const long next = ((i + step) % n + n) % n;
  std::string target = targets[static_cast<std::size_t>(next)];
  co_await open_conversation(app, std::move(target), effects);
}

asio::awaitable<void> send_attachments(App& app, Effects& effects) {
  if (app.current == kEveryone) {
    set_status(app, "Files go to one device: pick it on the left first.");
    co_return;
  }
  // The attachments leave the App before any path is converted, so after a bad path they are no
  // longer attached.
  std::vector<std::string> attached = std::exchange(app.attachments, {});
  std::vector<std::string> paths;
  for (const std::string& p : attached) {
    Result<std::string> absolute = cli::absolute_path_arg(p);
    if (!absolute.ok()) {
      set_status(app, absolute.status().to_string());
      co_return;
    }
    paths.push_back(*std::move(absolute));
  }
  api::Request request{api::Request::SendFiles{app.current, std::move(paths)}};
  Result<api::Reply> reply = co_await effects.request(std::move(request));
  if (!reply.ok()) set_status(app, reply.status().to_string());
}

asio::awaitable<void> apply_setting(App& app, api::ConfigPatch patch, std::string confirmation,
                                    Effects& effects) {
  api::Request request{api::Request::UpdateConfig{std::move(patch)}};
  Result<api::Reply> reply = co_await effects.request(std::move(request));
  if (!reply.ok()) {
    set_status(app, reply.status().to_string());
    co_return;
  }
  const auto* config = std::get_if<api::Reply::Config>(&reply->value);
  if (config != nullptr && config->restart_required) {
    set_status(app, confirmation + " (takes effect after a restart)");
  } else {
    set_status(app, std::move(confirmation));
  }
}

}  // namespace vq::tui
