/*
 * Checks and applies settings patches from clients to the node's stored config. settings_problems
 * only inspects the patch. update_settings runs it first and refuses the whole patch on any
 * problem. Otherwise, under the store lock, it compares the given ports with the stored ones,
 * copies the given fields in through apply, saves when the node persists, and takes a copy of the
 * result. Only after that lock is released does it publish the config event, re-announce names and
 * wake the manual dialler.
 */
#include "core/node/settings.h"

#include <utility>

#include "core/storage/host_port.h"
#include "core/storage/store.h"
#include "core/storage/technical_name.h"
#include "core/storage/unicode.h"

namespace vq::node {
namespace {

using wire::Frame;

// Re-announces this device after a change of its names: to discovery and, in an info frame,
// to every connected device.
void announce_names(Node& node, const storage::Config& config) {
  {
    // The discovery lock first, then the store lock inside build_announcement; never the
    // other way round.
    auto handles = node.discovery.handles.lock();
    // An empty handles value means discovery is not running; then the new names reach only the
    // connected sessions.
    if (handles->has_value()) {
      DiscoveryHandles& d = **handles;
      Announcement announcement = build_announcement(node);
      // mdns gets the announcement first because the beacon command afterwards takes it by move.
      if (d.mdns) d.mdns->announce(announcement);
      if (d.beacon) {
        d.beacon->commands.send(BeaconCommand{BeaconCommand::Update{std::move(announcement)}});
      }
    }
  }
  // Built from the config copy that update_settings took, so the store is not read again here and
  // no store lock is held while the sessions mutex is taken.
  Frame info{Frame::Info{config.display_name, config.technical_name}};
  auto sessions = node.sessions.table.lock();
  // Each session gets its own copy queued on its outgoing channel; its writer does the sending, so
  // this loop never waits on a peer.
  for (const auto& [id, session] : *sessions) session.outgoing.send(Frame(info));
}

// Copies only the fields the patch gives. The display name and each manual address are trimmed of
// white space; every other value, download_dir included, is stored exactly as given. manual_peers
// replaces the whole list rather than merging, so an empty list clears it.
void apply(const api::ConfigPatch& patch, storage::Config& config) {
  if (patch.display_name) config.display_name = storage::trim_white_space(*patch.display_name);
  if (patch.technical_name) config.technical_name = *patch.technical_name;
  if (patch.download_dir) config.download_dir = *patch.download_dir;
  if (patch.auto_accept) config.auto_accept = *patch.auto_accept;
  if (patch.play_sounds) config.play_sounds = *patch.play_sounds;
  if (patch.show_notifications) config.show_notifications = *patch.show_notifications;
  if (patch.start_at_login) config.start_at_login = *patch.start_at_login;
  if (patch.tcp_port) config.tcp_port = *patch.tcp_port;
  if (patch.udp_port) config.udp_port = *patch.udp_port;
  if (patch.manual_peers) {
    config.manual_peers.clear();
    for (const std::string& entry : *patch.manual_peers) {
      config.manual_peers.emplace_back(storage::trim_white_space(entry));
    }
  }
  if (patch.photo_format) config.photo_format = *patch.photo_format;
  if (patch.check_for_updates) config.check_for_updates = *patch.check_for_updates;
  if (patch.chat_style) config.chat_style = *patch.chat_style;
}

}  // namespace

// Fields are checked in a fixed order, and each problem is appended as found, so callers and tests
// see the same sequence every time.
std::vector<std::string> settings_problems(const api::ConfigPatch& patch) {
  std::vector<std::string> problems;
  if (patch.display_name) {
    // A blank name gets only the empty-name problem; its length is never counted.
    if (storage::is_blank(*patch.display_name)) {
      problems.emplace_back("Display name cannot be empty.");
    } else if (storage::char_count(*patch.display_name) > kMaxDisplayNameChars) {
      // Counted before trimming, as the user typed it.
      problems.emplace_back("Display name is too long (max 48 characters).");
    }
  }
  if (patch.technical_name && !storage::is_valid_technical_name(*patch.technical_name)) {
    problems.emplace_back(
        "Technical name may only contain letters, numbers and underscores (1\u201332 "
        "characters).");
  }
  if (patch.download_dir && storage::is_blank(*patch.download_dir)) {
    problems.emplace_back("Download directory cannot be empty.");
  }
  if (patch.tcp_port && *patch.tcp_port == 0) {
    problems.emplace_back("TCP port must be between 1 and 65535.");
  }
  if (patch.udp_port && *patch.udp_port == 0) {
    problems.emplace_back("UDP port must be between 1 and 65535.");
  }
  if (patch.manual_peers) {
    for (const std::string& entry : *patch.manual_peers) {
      // Each failing entry gives its own problem quoting the entry untrimmed, an empty entry
      // included.
      if (!storage::parse_host_port(entry, 1)) {
        problems.push_back("Invalid address: \"" + entry + "\" (use host or host:port).");
      }
    }
  }
  return problems;
}

Result<bool> update_settings(Node& node, api::ConfigPatch patch) {
  std::vector<std::string> problems = settings_problems(patch);
  if (!problems.empty()) {
    std::string joined;
    // Joined with one space and no trailing one: two problems "A." and "B." become "A. B.".
    for (const std::string& p : problems) joined += (joined.empty() ? "" : " ") + p;
    return Status::error(std::move(joined));
  }

  bool restart_required = false;
  storage::Config config;
  {
    auto store = node.store.lock();
    // Computed before apply and against the stored config, not the port in use. A port equal to
    // the stored one needs no restart.
    restart_required = (patch.tcp_port && *patch.tcp_port != store->config.tcp_port) ||
                       (patch.udp_port && *patch.udp_port != store->config.udp_port);
    apply(patch, store->config);
    if (node.options.persist) {
      // A failed save is only logged: the patch stays applied and the call still succeeds.
      Status saved = storage::save_config(*store);
      if (!saved.ok()) log_notice(node, "Could not save settings: " + saved.to_string());
    }
    // Copied out so the event and the announcements below run without the store lock.
    config = store->config;
  }
  // Published for every accepted patch, even an empty one.
  node.events.publish(api::Event{api::Event::Config{config}});
  // Runs after the store block: announce_names takes the discovery lock and then the store lock,
  // which must not already be held here.
  if (patch.display_name || patch.technical_name) announce_names(node, config);
  if (patch.manual_peers) node.dialling.now.notify();
  return restart_required;
}

}  // namespace vq::node
