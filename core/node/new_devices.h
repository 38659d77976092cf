// New devices: those that greeted this engine with a key and that the user has not acted
// towards yet, and sightings: devices discovery announced that have not greeted yet.
//
// Any host on the network can greet with a fresh key, or announce a fresh id, as often as it
// likes. So a remembered device has one of three standings:
// - saved: the user acted towards it (replied, sent it files, accepted its files by hand,
//   renamed, pinned or blocked it, set its files policy), or "state.json" holds it as such. A
//   saved device is never given up to make room for another.
// - new: it greeted, and the user has not acted towards it. It is remembered as a saved one is
//   (its record in "state.json", marked new, and what it says written to its history file at
//   once), but bounded by number and bytes instead: at most `count` in all and
//   `count_per_address` at the address it last greeted from (NewDeviceBounds). When one more
//   greets beyond either bound, one goes, with its record, read mark and history file: of that
//   address, or of all; offline before online, all read before any unread, the oldest activity
//   (last seen) first. What new devices make the engine store (their records, their history
//   files, the everyone lines they wrote in this run) stays within `bytes`, one address's
//   within half of it and one device's within `bytes_each`: an entry beyond makes older new
//   devices go as above, and is refused when none can (a refused message is not acknowledged,
//   so its sender keeps it and sends it again later). Everyone lines cannot be taken back from
//   the shared file: those of this run stay counted, up to `everyone_bytes`.
// - sighting: discovery announced it and it never greeted; it holds no key. It is listed while
//   the engine runs but never written, at most kMaxSightings of them, the one sighted first
//   going first; it counts against no bound of new devices and never makes one go.
// Acting towards a device makes it saved. What a device does itself (chatting, offering,
// acknowledging), and a transfer accepted automatically, changes nothing.
//
// Threads: the node's. The table's lock is taken alone; the store, sessions and chat history
// are reached one after another, never with it held.
#ifndef VQ_CORE_NODE_NEW_DEVICES_H_
#define VQ_CORE_NODE_NEW_DEVICES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/node/node.h"
#include "core/storage/chat_entry.h"
#include "core/storage/state.h"

namespace vq::node {

// What one remembered record of a new device is taken to cost in "state.json": every text of
// it at its longest, escaped.
inline constexpr std::uint64_t kNewDeviceRecordBytes = 2048;

// Whether `id` is a new device or a sighting: one the user has not acted towards.
bool is_new_device(Node& node, const std::string& id);

// The new devices and sightings of this moment.
std::set<std::string> new_device_ids(Node& node);

// A sighting made the record of `id`: notes it as one, and forgets the sighting noted first
// (its record and discovered address) while more than kMaxSightings are noted, publishing the
// peers event when one went.
void note_sighting_record(Node& node, const std::string& id);

// `id` just greeted; `met` tells whether the greeting made its record. A device
// met now, or known only by a sighting, is new from now on, and new devices beyond the bounds
// of number go (the one that greeted stays). A saved device is left as it is.
void note_greeted(Node& node, const std::string& id, bool met);

// The user acted towards `id`: it is saved from now on, and a state save is scheduled.
// Nothing when it is saved already.
void save_device(Node& node, const std::string& id);

// `id` was forgotten: it has no standing any more. Nothing when it had none.
void forget_new_device(Node& node, const std::string& id);

// Whether `entry`, received from another device and `line_bytes` long in its history file, is
// to be stored: always for a saved device; for a new device when it fits the bounds on bytes,
// once older new devices went to make room as needed (and a file entry always: its files are
// in the download folder already); never for a device that is neither. What is stored is
// counted.
bool admit_entry(Node& node, const storage::ChatEntry& entry, std::uint64_t line_bytes);

// The devices the user has not acted towards: each id, and whether it greeted (false: it is
// known only by a sighting).
std::map<std::string, bool> new_device_standing(Node& node);

// Makes `state` what "state.json" is to hold, given `standing` (new_device_standing): the
// devices known only by sightings left out with their read marks, new devices marked as such.
void mark_standing(const std::map<std::string, bool>& standing, storage::State& state);

// Takes up the new devices that "state.json" marked as such at start, with the sizes and the
// newest entries of their history files, and clears the marks in the store. Reads files: the
// node's thread at start, before any of its tasks runs.
void restore_new_devices(Node& node);

// A new device that may go to make room, as choose_evictions weighs it.
struct EvictionCandidate {
  std::string id;
  bool online = false;
  bool unread = false;         // an entry of it was recorded after its read mark
  std::int64_t last_seen = 0;  // its latest activity, milliseconds since the Unix epoch
  std::uint64_t bytes = 0;     // what it stores
};

// Which candidates go.
struct Evictions {
  std::vector<std::string> ids;  // in the order they go
  bool fits = false;             // `over` no longer holds once they went
};

// Which of `candidates` go so that what `count` devices storing `bytes` hold fits: each goes
// in turn, offline before online, all read before any unread, the oldest `last_seen` first
// (the id breaks ties), its share taken off the two sums, while `over(count, bytes)` holds.
// Pure.
Evictions choose_evictions(std::vector<EvictionCandidate> candidates, std::size_t count,
                           std::uint64_t bytes,
                           const std::function<bool(std::size_t, std::uint64_t)>& over);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_NEW_DEVICES_H_
