// Who gives way in a store that new devices (standing.h) fill: their number, the
// bytes they make the engine store, the resume records of their partial downloads.
//
// Any host can bring fresh keys from as many addresses as it holds, so room never comes from
// whatever is oldest in all: a first contact holds one device's worth at its address, and a flood
// from a few addresses would erase it first. Instead:
// - At the asking address, beyond its own share, its own holdings go.
// - Beyond the bound in all, room comes from the address that holds the most, and only while it
//   holds more than the asking address will once admitted. A flood from many addresses thus takes
//   its room from itself; when every address holds as little as the asker would, what is new is
//   refused and nothing goes.
// Within one address, holdings go in this order: offline before online, nothing under way before
// a transfer, silent before one that said something, the oldest first (the id breaks ties).
//
// Pure: no I/O, no locks.
#ifndef VQ_CORE_NODE_ROOM_H_
#define VQ_CORE_NODE_ROOM_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vq::node {

// One thing a store holds that may have to go to make room: a new device, or a record.
struct Holding {
  std::string id;
  std::string address;       // the address whose share it counts in; empty: none known
  bool may_go = true;        // false: it counts, but never goes (a receive writing into it)
  bool online = false;       // its device has a session
  bool under_way = false;    // a transfer of its device is under way
  bool said = false;         // its device has entries stored
  std::int64_t age = 0;      // its latest activity, or when it was written: the smallest goes first
  std::uint64_t amount = 0;  // what it counts at its address
  std::uint64_t frees = 0;   // what its going takes off the count in all
};

// What asks to be admitted.
struct Asking {
  std::string address;
  std::uint64_t amount = 0;  // what admitting it adds, at its address and in all
};

// The bounds of a store.
struct RoomBounds {
  std::uint64_t all = 0;          // in all
  std::uint64_t per_address = 0;  // at one address
  // Counted in all though no holding counts it (lines in a shared file, which cannot be taken
  // back).
  std::uint64_t unattributed = 0;
};

// What choose_room decided.
struct Room {
  std::vector<std::string> going;  // the ids of the holdings that go, in the order they go
  bool fits = false;               // the asker fits once they went; when false, `going` is empty
};

// Which of `held` go so that `asking` fits within `bounds`, by the rules above.
Room choose_room(std::vector<Holding> held, const Asking& asking, const RoomBounds& bounds);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_ROOM_H_
