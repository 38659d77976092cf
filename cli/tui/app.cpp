/*
 * Builds the App from an engine snapshot and supplies small read-only lookups over it. make_app
 * copies the snapshot's fields but keeps only the transfers whose state is not final; the other
 * helpers read the peers or the transfers without changing them.
 */
#include "cli/tui/app.h"

#include <utility>

namespace vq::tui {

App make_app(const api::Snapshot& snapshot, bool standalone) {
  App app;
  app.me = snapshot.fingerprint;
  app.config = snapshot.config;
  app.peers = snapshot.peers;
  app.offers = snapshot.offers;
  app.unread = snapshot.unread;
  for (const api::TransferSnapshot& t : snapshot.transfers) {
    if (!api::is_final(t.state)) app.transfers[t.tid] = t;
  }
  app.standalone = standalone;
  return app;
}

void set_status(App& app, std::string text) {
  app.status = StatusLine{std::move(text), Clock::now()};
}

std::vector<std::string> conversation_targets(const std::vector<api::PeerInfo>& peers) {
  // "everyone" always comes first, so the list is never empty.
  std::vector<std::string> targets{std::string(kEveryone)};
  for (const api::PeerInfo& p : peers) targets.push_back(p.id);
  return targets;
}

const api::PeerInfo* find_peer(const App& app, std::string_view id) {
  for (const api::PeerInfo& p : app.peers) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const api::TransferSnapshot* latest_transfer_for(
    const std::map<std::string, api::TransferSnapshot>& transfers, std::string_view conv) {
  const api::TransferSnapshot* latest = nullptr;
  for (const auto& [tid, t] : transfers) {
    // With >=, a later entry in tid order wins a tie in started_at, so equal starts go to the
    // greatest tid.
    if (t.peer_id == conv && (latest == nullptr || t.started_at >= latest->started_at)) {
      latest = &t;
    }
  }
  return latest;
}

std::optional<std::string> error_suffix(const std::optional<std::string>& error) {
  if (!error) return std::nullopt;
  return ": " + *error;
}

}  // namespace vq::tui
