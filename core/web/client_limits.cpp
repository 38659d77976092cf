/*
 * Implements the connection gate and the wrong-path throttle. Admissions share the gate's State
 * through a shared_ptr. An admission is released either by its own destruction or earlier by
 * close_idle, so every release first looks up its id in `open`. The throttle keeps one drain time
 * per address in a BoundedWaits and compares how far ahead it lies.
 */
#include "core/web/client_limits.h"

#include <algorithm>
#include <utility>

#include "core/web/addresses.h"

namespace vq::web {

ConnectionGate::ConnectionGate() : state_(std::make_shared<State>()) {}

// A moved-from admission has no state. An id already missing was closed for a newcomer and is not
// released twice.
ConnectionGate::Admission::~Admission() {
  if (!state_) return;
  auto it = state_->open.find(id_);
  if (it != state_->open.end()) state_->release(it);
}

bool ConnectionGate::Admission::mark_busy() {
  if (!state_) return false;
  auto it = state_->open.find(id_);
  if (it == state_->open.end()) return false;
  it->second.idle = false;
  return true;
}

// The address's count must exist, and it is erased at zero, so by_address holds only addresses
// with open connections.
void ConnectionGate::State::release(std::map<std::uint64_t, Open>::iterator it) {
  auto count = by_address.find(it->second.address);
  if (--count->second == 0) by_address.erase(count);
  open.erase(it);
}

bool ConnectionGate::State::close_idle(std::optional<std::string_view> address) {
  auto chosen = open.end();
  std::size_t chosen_count = 0;
  // Oldest first, so that of equally busy addresses the oldest idle connection goes.
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (!it->second.idle || (address && it->second.address != *address)) continue;
    // The count includes busy connections. Only a strictly larger count replaces the choice, so
    // among equal counts the earliest id, the oldest, stays.
    const std::size_t count = by_address.find(it->second.address)->second;
    if (count > chosen_count) {
      chosen = it;
      chosen_count = count;
    }
  }
  if (chosen == open.end()) return false;
  // Cancelling signals the connection to end, and the release frees its place at once; its later
  // mark_busy returns false.
  chosen->second.close.cancel();
  release(chosen);
  return true;
}

std::optional<ConnectionGate::Admission> ConnectionGate::admit(std::string address,
                                                               async::CancelToken close) {
  auto mine = state_->by_address.find(address);
  // The per-address cap is checked first. An address at its cap may only displace its own idle
  // connections, even when the total is full too.
  if (mine != state_->by_address.end() && mine->second >= kMaxConnectionsPerAddress) {
    if (!state_->close_idle(address)) return std::nullopt;
  } else if (state_->open.size() >= kMaxConnections) {
    if (!state_->close_idle(std::nullopt)) return std::nullopt;
  }
  // Ids only grow, so the `open` map iterates in admission order.
  const std::uint64_t id = state_->next_id++;
  ++state_->by_address[address];
  state_->open.emplace(id, Open{std::move(address), true, close});
  return Admission(state_, id, std::move(close));
}

bool WrongPathThrottle::refuses(std::string_view address, Clock::time_point now) const {
  // Refused while the drain time lies more than 9 × 6 s = 54 s ahead. Ten wrong paths at t0 put it
  // 60 s ahead, so requests are refused. At t0 + 6 s it is 54 s ahead and they are allowed again.
  return clear_at_.ends(address, now) - now > (kWrongPathBurst - 1) * kWrongPathInterval;
}

void WrongPathThrottle::note_wrong_path(const std::string& address, std::string_view path,
                                        Clock::time_point now) {
  if (!path.starts_with('/')) return;
  // The segment runs from after the leading slash to the next slash. With no second slash, find
  // gives npos and the rest of the path is taken, so "/abcde/upload" and "/abcde" both give
  // "abcde".
  const std::string_view first = path.substr(1, path.find('/', 1) - 1);
  if (first.size() != kTokenLength) return;
  // Each counted path pushes the drain time one interval further from where it stood, or from
  // `now` for an address not yet held.
  clear_at_.start(address, clear_at_.ends(address, now) + kWrongPathInterval, now);
}

}  // namespace vq::web
