#include "core/node/admission.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/node/devices.h"
#include "core/node/new_devices.h"
#include "core/node/peers.h"
#include "core/node/room.h"
#include "core/node/session.h"
#include "core/node/standing.h"

namespace vq::node {
namespace {

// The new devices, weighed by what they make the engine store, `asker` among them as one that
// stays when it is one. Takes the table's, the store's, the sessions' and the transfers' locks
// one after another.
std::vector<Holding> holdings(Node& node, const std::string& asker) {
  std::unordered_map<std::string, NewDeviceBytes> stored = node.new_devices.table.lock()->stored;
  std::vector<Holding> held;
  {
    auto store = node.store.lock();
    for (const auto& [id, bytes] : stored) {
      auto peer = store->state.peers_seen.find(id);
      if (peer == store->state.peers_seen.end()) continue;
      Holding h;
      h.id = id;
      h.address = peer->second.host;
      h.may_go = id != asker;
      h.said = bytes.history + bytes.everyone > 0;
      h.age = peer->second.last_seen;
      h.frees = kNewDeviceRecordBytes + bytes.history;
      h.amount = h.frees + bytes.everyone;
      held.push_back(std::move(h));
    }
  }
  {
    auto sessions = node.sessions.table.lock();
    for (Holding& h : held) h.online = sessions->contains(h.id);
  }
  auto under_way = node.new_devices.under_way.lock();
  for (Holding& h : held) h.under_way = under_way->contains(h.id);
  return held;
}

// `held` weighed by their number instead: one each.
std::vector<Holding> by_number(std::vector<Holding> held) {
  for (Holding& h : held) h.amount = h.frees = 1;
  return held;
}

// The bounds on what new devices make the engine store: in all, at one address, and the
// everyone lines of this run, which no device's going takes back.
RoomBounds bytes_bounds(Node& node) {
  const NewDeviceBounds& bounds = node.options.new_devices;
  return {bounds.bytes, bounds.bytes / 2, node.new_devices.table.lock()->everyone_bytes};
}

// Makes `ids` go: each with everything the node keeps of it, its session given up with bye.
void evict(Node& node, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  for (const std::string& id : ids) {
    std::optional<Session> session = remove_session(*node.sessions.table.lock(), id);
    if (session) give_up_session(*session);
    erase_device(node, id);
  }
  schedule_peers_event(node);
}

}  // namespace

bool admit_greeting(Node& node, const std::string& id, const std::string& host, bool must) {
  if (is_saved(node, id)) return true;
  std::vector<Holding> held = holdings(node, id);
  // A new device is weighed at the address it greets from, as a newcomer there would be: it
  // leaves the address it was counted at, and adds nothing in all.
  auto own = std::find_if(held.begin(), held.end(), [&](const Holding& h) { return h.id == id; });
  const bool counted = own != held.end();
  if (counted) {
    if (own->address == host) return true;
    own->address = host;
  }
  const NewDeviceBounds& bounds = node.options.new_devices;
  Room number = choose_room(by_number(held), {host, counted ? 0U : 1U},
                            {bounds.count, bounds.count_per_address, 0});
  // Its record is stored too: room for it in bytes, beside what the number already frees.
  std::erase_if(held, [&](const Holding& h) {
    return std::find(number.going.begin(), number.going.end(), h.id) != number.going.end();
  });
  Room bytes = choose_room(std::move(held), {host, counted ? 0U : kNewDeviceRecordBytes},
                           bytes_bounds(node));
  if (!number.fits || !bytes.fits) return must;
  number.going.insert(number.going.end(), bytes.going.begin(), bytes.going.end());
  evict(node, number.going);
  return true;
}

void tell_turned_away(Node& node, const std::string& host) {
  auto now = std::chrono::steady_clock::now();
  {
    auto told = node.new_devices.turned_away_told.lock();
    if (*told && now - **told < node.options.tuning.no_room_notice_gap) return;
    *told = now;
  }
  log_notice(node, "A device at " + host +
                       " was turned away: devices you have not dealt with fill the list. Forget "
                       "those you do not know with vq peers --remove-unused, or answer those you "
                       "do.");
}

bool admit_entry(Node& node, const storage::ChatEntry& entry, std::uint64_t line_bytes) {
  const std::string& id = entry.sender_id;
  Standing standing = device_standing(node, id);
  if (standing == Standing::kSaved) return true;
  if (standing != Standing::kNew) return false;
  const bool everyone = entry.conv != id;
  const bool file = entry.kind == storage::EntryKind::kFile;
  const NewDeviceBounds& bounds = node.options.new_devices;
  {
    auto table = node.new_devices.table.lock();
    auto it = table->stored.find(id);
    if (it == table->stored.end()) return false;
    const NewDeviceBytes& own = it->second;
    if (!file && own.history + own.everyone + line_bytes > bounds.bytes_each) return false;
    if (!file && everyone && table->everyone_bytes + line_bytes > bounds.everyone_bytes) {
      return false;
    }
  }
  std::vector<Holding> held = holdings(node, id);
  auto own = std::find_if(held.begin(), held.end(), [&](const Holding& h) { return h.id == id; });
  if (own == held.end()) return false;
  std::string host = own->address;
  Room room = choose_room(std::move(held), {std::move(host), line_bytes}, bytes_bounds(node));
  if (!room.fits && !file) return false;
  evict(node, room.going);
  count_stored(node, id, everyone, line_bytes);
  return true;
}

}  // namespace vq::node
