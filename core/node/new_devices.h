// The engine's account of devices that are not saved (standing.h): what each new device makes
// it store, the sightings in the order they came, and the devices with a transfer under way.
// Admission (admission.h) weighs these to decide who gives way; this module only keeps them.
//
// - A new device is remembered as a saved one is (its record in "state.json", marked new, and
//   what it says written to its history file at once); its history bytes and the everyone lines
//   it wrote in this run are counted here. Everyone lines cannot be taken back from the shared
//   file: those of this run stay counted in all, also once their writer went.
// - Sightings are listed while the engine runs, at most kMaxSightings of them, the one sighted
//   first going first.
//
// Threads: the node's. Each table's lock is taken alone; the store is reached before or after it,
// never with it held.
#ifndef VQ_CORE_NODE_NEW_DEVICES_H_
#define VQ_CORE_NODE_NEW_DEVICES_H_

#include <cstdint>
#include <string>

#include "core/node/node.h"
#include "core/storage/state.h"

namespace vq::node {

// What one remembered record of a new device is taken to cost in "state.json": every text of
// it at its longest, escaped.
inline constexpr std::uint64_t kNewDeviceRecordBytes = 2048;

// A sighting made the record of `id`, as a sighting: notes it as such, and forgets the sighting
// noted first (its record and discovered address) while more than kMaxSightings are noted,
// publishing the peers event when one went.
void note_sighting(Node& node, const std::string& id);

// `id`, remembered now, became a new device: counts what it stores from now on.
void note_new_device(Node& node, const std::string& id);

// The user acted towards `id`: it is saved from now on, and a state save is scheduled. Nothing
// when it is saved already or not remembered.
void save_device(Node& node, const std::string& id);

// `id` was forgotten: nothing is counted for it any more.
void forget_new_device(Node& node, const std::string& id);

// Counts `bytes` more stored for new device `id`: in its own conversation, or in everyone's.
void count_stored(Node& node, const std::string& id, bool everyone, std::uint64_t bytes);

// Makes `state` what "state.json" is to hold: the devices known only by sightings left out, with
// their read marks. Pure.
void leave_out_sightings(storage::State& state);

// Takes up the new devices that "state.json" holds, with the sizes of their history files.
// Reads files: the node's thread at start, before any of its tasks runs.
void restore_new_devices(Node& node);

// A transfer from a device under way, counted from construction to destruction: a new device
// with one gives way after those without. Move-only; a moved-from one counts nothing.
class TransferUnderWay {
 public:
  // REQUIRES: `node` outlives this.
  TransferUnderWay(Node& node, std::string id);
  TransferUnderWay(TransferUnderWay&& other) noexcept;
  TransferUnderWay& operator=(TransferUnderWay&&) = delete;
  TransferUnderWay(const TransferUnderWay&) = delete;
  TransferUnderWay& operator=(const TransferUnderWay&) = delete;
  ~TransferUnderWay();

 private:
  Node* node_;  // null once moved from
  std::string id_;
};

}  // namespace vq::node

#endif  // VQ_CORE_NODE_NEW_DEVICES_H_
