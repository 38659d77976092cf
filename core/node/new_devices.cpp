/*
 * Keeps the new-device tables that admission weighs. Each function takes the new_devices table
 * lock alone, and reaches the store or discovery table only before or after holding it. A device
 * moves from sighting to new (note_new_device) to saved (save_device). count_stored adds bytes
 * only while a device is new, and restore_new_devices rebuilds the counts at start.
 */
#include "core/node/new_devices.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/node/history.h"
#include "core/node/peers.h"
#include "core/node/standing.h"
#include "core/node/state_save.h"

namespace vq::node {

void note_sighting(Node& node, const std::string& id) {
  std::vector<std::string> gone;
  {
    auto table = node.new_devices.table.lock();
    table->sightings.push_back(id);
    // Evicted ids are gathered here and handled after this lock is released; with one push per
    // call, at most one goes, and it is the oldest.
    while (table->sightings.size() > kMaxSightings) {
      gone.push_back(table->sightings.front());
      table->sightings.pop_front();
    }
  }
  if (gone.empty()) return;
  {
    auto store = node.store.lock();
    for (const std::string& sighted : gone) {
      auto it = store->state.peers_seen.find(sighted);
      // A sighted device that has since become new or saved keeps its record.
      if (it != store->state.peers_seen.end() && it->second.standing == Standing::kSighting) {
        store->state.peers_seen.erase(it);
      }
    }
  }
  {
    auto discovered = node.discovery.discovered.lock();
    for (const std::string& sighted : gone) discovered->erase(sighted);
  }
  schedule_peers_event(node);
}

void note_new_device(Node& node, const std::string& id) {
  auto table = node.new_devices.table.lock();
  table->stored.try_emplace(id);
  // Dropped from the sightings so that a later eviction cannot erase a record that is now new.
  std::erase(table->sightings, id);
}

void save_device(Node& node, const std::string& id) {
  {
    auto store = node.store.lock();
    auto it = store->state.peers_seen.find(id);
    if (it == store->state.peers_seen.end() || it->second.standing == Standing::kSaved) return;
    it->second.standing = Standing::kSaved;
  }
  forget_new_device(node, id);
  schedule_state_save(node);
}

void forget_new_device(Node& node, const std::string& id) {
  auto table = node.new_devices.table.lock();
  table->stored.erase(id);
  std::erase(table->sightings, id);
}

void count_stored(Node& node, const std::string& id, bool everyone, std::uint64_t bytes) {
  auto table = node.new_devices.table.lock();
  auto it = table->stored.find(id);
  if (it == table->stored.end()) return;
  if (everyone) {
    it->second.everyone += bytes;
    // The running total is not lowered when the device is forgotten, so its everyone lines stay
    // counted.
    table->everyone_bytes += bytes;
  } else {
    it->second.history += bytes;
  }
}

void leave_out_sightings(storage::State& state) {
  for (auto it = state.peers_seen.begin(); it != state.peers_seen.end();) {
    if (it->second.standing != Standing::kSighting) {
      ++it;
      continue;
    }
    // Its read mark goes too.
    state.last_read.erase(it->first);
    it = state.peers_seen.erase(it);
  }
}

void restore_new_devices(Node& node) {
  std::vector<std::string> ids;
  {
    auto store = node.store.lock();
    for (const auto& [id, peer] : store->state.peers_seen) {
      if (peer.standing == Standing::kNew) ids.push_back(id);
    }
  }
  for (const std::string& id : ids) {
    NewDeviceBytes bytes;
    // A history file that another conversation's id also maps to, or a size that cannot be read,
    // leaves the count at 0.
    if (owns_history_file(node, id)) {
      std::error_code ec;
      std::uintmax_t size = std::filesystem::file_size(node.chat_log.path_of(id), ec);
      if (!ec) bytes.history = size;
    }
    node.new_devices.table.lock()->stored.emplace(id, bytes);
  }
}

TransferUnderWay::TransferUnderWay(Node& node, std::string id) : node_(&node), id_(std::move(id)) {
  ++(*node.new_devices.under_way.lock())[id_];
}

TransferUnderWay::TransferUnderWay(TransferUnderWay&& other) noexcept
    : node_(std::exchange(other.node_, nullptr)), id_(std::move(other.id_)) {}

TransferUnderWay::~TransferUnderWay() {
  if (node_ == nullptr) return;
  auto under_way = node_->new_devices.under_way.lock();
  auto it = under_way->find(id_);
  // The count rises once per transfer and the entry is erased at zero, so only ids with a transfer
  // in progress stay in the map.
  if (it != under_way->end() && --it->second == 0) under_way->erase(it);
}

}  // namespace vq::node
