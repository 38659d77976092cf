#include "core/node/room.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <tuple>

namespace vq::node {

Room choose_room(std::vector<Holding> held, const Asking& asking, const RoomBounds& bounds) {
  std::sort(held.begin(), held.end(), [](const Holding& a, const Holding& b) {
    return std::tie(a.online, a.under_way, a.said, a.age, a.id) <
           std::tie(b.online, b.under_way, b.said, b.age, b.id);
  });
  std::map<std::string, std::uint64_t> at;  // what each address holds now
  std::uint64_t total = bounds.unattributed + asking.amount;
  for (const Holding& h : held) {
    at[h.address] += h.amount;
    total += h.frees;
  }
  std::uint64_t mine = at[asking.address] + asking.amount;  // the asker's address, once admitted

  Room room;
  std::vector<bool> gone(held.size(), false);
  auto drop = [&](std::size_t i) {
    gone[i] = true;
    at[held[i].address] -= held[i].amount;
    total -= std::min(total, held[i].frees);
    room.going.push_back(held[i].id);
  };

  // Beyond the asking address's share, its own go.
  for (std::size_t i = 0; i < held.size() && mine > bounds.per_address; ++i) {
    if (held[i].address != asking.address || !held[i].may_go) continue;
    mine -= held[i].amount;
    drop(i);
  }
  // Beyond the bound in all, the address holding the most gives way while it holds more than the
  // asker's will; of addresses holding as much, the one whose next holding would go first.
  while (mine <= bounds.per_address && total > bounds.all) {
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < held.size(); ++i) {
      const Holding& h = held[i];
      if (gone[i] || !h.may_go || h.address == asking.address) continue;
      if (!next || at[h.address] > at[held[*next].address]) next = i;
    }
    if (!next || at[held[*next].address] <= mine) break;
    drop(*next);
  }
  room.fits = mine <= bounds.per_address && total <= bounds.all;
  if (!room.fits) room.going.clear();
  return room;
}

}  // namespace vq::node
