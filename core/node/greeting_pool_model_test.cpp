// The greeting pool's model: the engine's greeting slots, with its bounds and rules (node.h,
// tuning.h), on a clock of the test's own, against hosts that greet as they like while real
// devices greet beside them, over links from a LAN's to ones whose round trips take seconds.
// Seeded random strategies search for a host of at most a /24 that keeps a device out, pushes
// one out, or makes a device whose attempt was lost wait past its first redial; named floods
// repeat the attacks met so far; and taking out any one rule lets the search find a way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/node/node.h"
#include "core/node/slots.h"
#include "core/node/tuning.h"

namespace vq::node {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using WhenFull = Slots::WhenFull;

// What a flooding address does on each of its connections, from the moment it connects.
struct Plan {
  std::size_t each = 1;      // connections it keeps open at once
  int messages = 0;          // whole messages it sends: its first, its last, its hello (0 to 3)
  bool byte = false;         // then one byte of the next: it has spoken, but made no step
  bool transfer = false;     // its hello asks for a transfer: welcomed, it holds its slot until it
                             // hangs up or the offer's limit, never sending the offer
  milliseconds pace_min{0};  // between its connecting and each thing it sends
  milliseconds pace_max{0};
  // How long after the last thing it sends it hangs up; none: it waits for the listener to end
  // the connection (a chat hello is welcomed at once, and it hangs up then).
  std::optional<milliseconds> hangs_up;
  // How soon it dials again once a connection ended or was refused: a pusher that holds nothing
  // between its greetings waits seconds.
  milliseconds redial_min{1};
  milliseconds redial_max{1};
};

std::string describe(const Plan& p) {
  std::ostringstream out;
  out << p.each << " at once, " << p.messages << " whole message(s)";
  if (p.byte) out << " and a byte";
  out << " " << p.pace_min.count() << "-" << p.pace_max.count() << " ms apart";
  if (p.messages == 3) out << (p.transfer ? ", a transfer" : ", a chat");
  if (p.hangs_up) {
    out << ", hangs up " << p.hangs_up->count() << " ms after";
  } else {
    out << ", waits for the listener";
  }
  out << ", redials after " << p.redial_min.count() << "-" << p.redial_max.count() << " ms";
  return out.str();
}

// How a device's greeting reaches the listener: when each of its whole messages comes, counted
// from the moment the listener took its connection. On a link whose round trip is r, its first
// message comes half of r after (its connection was taken by a relay, a VPN's, say), its last r
// after the first, and its hello with the last; a transfer's offer comes r after the welcome.
struct Link {
  const char* name;
  milliseconds first;
  milliseconds last;
  milliseconds hello;
  std::optional<milliseconds> offer;  // a transfer: its greeting ends when its offer is in
};

// A link of round trip `r`, for a chat or a transfer.
constexpr Link over(const char* name, milliseconds r, bool transfer = false) {
  return {name, r / 2, r / 2 + r, r / 2 + r,
          transfer ? std::optional<milliseconds>(r / 2 + 2 * r) : std::nullopt};
}

// The links users' devices greet over: a LAN's, where each whole message comes 40 ms after the
// last; round trips of over a second (a congested Wi-Fi, a VPN) up to 5 s, a chat's and a
// transfer's; and a device whose every step comes just inside the listener's limits (tuning.h).
const Link kLinks[] = {
    {"a LAN", 40ms, 120ms, 200ms, std::nullopt},
    over("a round trip of 1.2 s", 1'200ms),
    over("a round trip of 2 s, a transfer", 2s, true),
    over("a round trip of 5 s", 5s),
    {"steps just inside the listener's limits", 2'999ms, 2'999ms + 9'999ms,
     2'999ms + 9'999ms + 9'999ms, 2'999ms + 9'999ms + 9'999ms + 29'999ms},
};

// When a device's greeting over `link` is done, from the moment its connection was taken.
milliseconds greeting_length(const Link& link) { return link.offer.value_or(link.hello); }

// Whether each step over `link` comes within the listener's limits (tuning.h) of the one before:
// the model ends no device's connection at them.
bool within_limits(const Link& link) {
  const Tuning tuning;
  return link.first < tuning.silent_caller_limit &&
         link.last - link.first < tuning.handshake_limit &&
         link.hello - link.last < tuning.first_frame_limit &&
         (!link.offer || *link.offer - link.hello < tuning.offer_limit);
}

// A device greeting over `link` at the times of `at`, one greeting at a time.
struct Device {
  const Link* link;
  std::vector<milliseconds> at;
};

// A device whose attempt was lost, as a phone's on a weak Wi-Fi: it makes `steps` of its steps
// over `link`, then its connection either ends (`closed`, `lost_after` later) or stays open
// without a word more until the listener's limits end it; the device dials again
// `redial_after` after its connection ended (closed), or after its last step (not closed: the
// listener may still hold it).
struct LostAttempt {
  milliseconds at{};
  int steps = 0;
  bool closed = true;
  milliseconds lost_after{};
  milliseconds redial_after{};
  const Link* link = &kLinks[0];
};

// One run: the hosts' addresses and their plans, and when the devices greet.
struct Strategy {
  std::string name;
  std::vector<Plan> addresses;
  std::vector<Device> devices;
  std::vector<LostAttempt> lost;  // one device each
};

std::string describe(const Strategy& s) {
  std::map<std::string, std::size_t> plans;  // each plan, with how many addresses follow it
  for (const Plan& p : s.addresses) ++plans[describe(p)];
  std::ostringstream out;
  out << s.name << ": " << s.addresses.size() << " addresses";
  for (const auto& [plan, n] : plans) out << "; " << n << " of them: " << plan;
  for (const LostAttempt& lost : s.lost) {
    out << "; a device over " << lost.link->name << " loses an attempt at " << lost.at.count()
        << " ms after " << lost.steps << " step(s), ";
    if (lost.closed) {
      out << "closed " << lost.lost_after.count() << " ms on, and dials again "
          << lost.redial_after.count() << " ms after that";
    } else {
      out << "left open, and dials again " << lost.redial_after.count()
          << " ms after its last step";
    }
  }
  return out.str();
}

// The rules under test: the engine's, unless a test takes one out.
struct Rules {
  std::size_t total = kMaxGreetings;
  ChurnRules churn = greeting_churn(Tuning{});
};

// What a run found.
struct Outcome {
  std::vector<std::string> failures;
  // The most slots of others that one address's connections pushed out and then ended
  // unfinished themselves: churn, as opposed to greetings that were worth it.
  std::size_t most_pushes = 0;
};

// Runs `strategy` for `length` under `rules` on the model's own clock: each address keeps up
// to its `each` connections greeting as its plan says, and dials again as it says, while the
// listener ends each connection at its limits (tuning.h) and the devices greet.
class Run {
 public:
  Run(const Rules& rules, const Strategy& strategy, milliseconds length, std::uint32_t seed)
      : strategy_(strategy), length_(length), random_(seed), capacity_(rules.total) {
    ChurnRules churn = rules.churn;
    churn.clock = [now = now_] { return std::chrono::steady_clock::time_point(*now); };
    churn.seed = seed;
    slots_.emplace(rules.total, std::vector<std::size_t>{kMaxGreetingsPerAddress}, churn);
    for (std::size_t a = 0; a < strategy.addresses.size(); ++a) {
      addresses_.push_back({"10.0." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1),
                            strategy.addresses[a], strategy.addresses[a].each, false, 0});
      dial_at(0ms, a);
    }
    for (std::size_t d = 0; d < strategy.devices.size(); ++d) {
      for (std::size_t n = 0; n < strategy.devices[d].at.size(); ++n) {
        at(strategy.devices[d].at[n], [this, d, n] { device_attempt(d, n); });
      }
    }
    for (std::size_t n = 0; n < strategy.lost.size(); ++n) {
      at(strategy.lost[n].at, [this, n] { lose_an_attempt(n); });
    }
  }

  Outcome outcome() {
    while (!events_.empty() && events_.top().at <= length_) {
      Event next = events_.top();
      events_.pop();
      *now_ = next.at;
      switch (next.does) {
        case Does::kConnect:
          connect(next.target);
          break;
        case Does::kAccept:
          accept();
          break;
        case Does::kStep:
          step(next.target);
          break;
        case Does::kEndFinished:
          end(next.target, /*finished=*/true);
          break;
        case Does::kEndUnfinished:
          end(next.target, /*finished=*/false);
          break;
        case Does::kOther:
          others_[next.target]();
          break;
      }
    }
    for (const Address& a : addresses_) {
      outcome_.most_pushes = std::max(outcome_.most_pushes, a.churned);
    }
    return outcome_;
  }

 private:
  // What an event does: the hosts' many are plain, the devices' few run a function of others_.
  enum class Does : std::uint8_t { kConnect, kAccept, kStep, kEndFinished, kEndUnfinished, kOther };
  struct Event {
    milliseconds at;
    std::uint64_t order;
    Does does;
    std::uint64_t target;  // the address, the connection, or the function in others_
    bool operator>(const Event& other) const {
      return at != other.at ? at > other.at : order > other.order;
    }
  };
  struct Address {
    std::string text;
    Plan plan;
    std::size_t idle;  // connections it has yet to open
    bool dialling;     // a dial is due
    // Slots of others that its connections took the place of and then ended unfinished.
    std::size_t churned;
  };
  // A connection holding a slot; the events scheduled for it carry its number, and do nothing
  // once it has ended.
  struct Connection {
    std::optional<std::size_t> address;  // none: a device
    const Link* link = nullptr;          // a device's
    std::optional<Slot> slot;
    bool pushed = false;  // it took the place of another address's slot
    bool lost = false;    // the device's lost attempt, which may give way
  };
  static constexpr std::size_t kDevice = static_cast<std::size_t>(-1);
  // The listener takes at most this many connections a millisecond: however fast a host dials,
  // it is heard no faster (a real listener takes a few thousand a second). The devices' are
  // taken beside them.
  static constexpr std::size_t kAcceptsPerMs = 2;

  milliseconds now() const { return *now_; }
  void at(milliseconds when, Does does, std::uint64_t target = 0) {
    events_.push({when, next_order_++, does, target});
  }
  void at(milliseconds when, std::function<void()> act) {
    others_.push_back(std::move(act));
    at(when, Does::kOther, others_.size() - 1);
  }
  void fail(const std::string& what) {
    outcome_.failures.push_back("at " + std::to_string(now().count()) + " ms: " + what + " (" +
                                std::to_string(slots_->held()) + " slots held)");
  }

  // A claim from address `address` (or kDevice, a device), whose text is `text`; the
  // connection's number, if it was let in. Slots it displaced end at once.
  std::optional<std::uint64_t> claim(std::size_t address, const std::string& text) {
    const std::uint64_t id = next_connection_++;
    std::vector<std::uint64_t> displaced;
    displaced_ = &displaced;
    std::optional<Slot> slot = slots_->take({{text}, WhenFull::kDropFurthestBehind});
    displaced_ = nullptr;
    if (slots_->held() > capacity_) fail("more slots held than the pool has");
    if (slots_->held(text) > kMaxGreetingsPerAddress) fail(text + " holds more than its share");
    bool pushed = false;
    for (std::uint64_t gone : displaced) {
      pushed = pushed || connections_.at(gone).address != std::optional(address);
      end_displaced(gone);
    }
    if (!slot) return std::nullopt;
    Connection& c = connections_[id];
    c.address = address == kDevice ? std::nullopt : std::optional(address);
    c.pushed = pushed && c.address;
    slot->on_displaced([this, id] { displaced_->push_back(id); });
    c.slot = std::move(slot);
    return id;
  }
  // The connection `c` ended unfinished: what it pushed out was churn.
  void churned(const Connection& c) {
    if (c.pushed) ++addresses_[*c.address].churned;
  }
  // The listener closed a connection that gave way: its host dials again.
  void end_displaced(std::uint64_t id) {
    auto it = connections_.find(id);
    const Connection gone = std::move(it->second);
    connections_.erase(it);
    churned(gone);
    if (gone.address) {
      connection_ended(*gone.address);
    } else if (!gone.lost) {
      fail("the device over " + std::string(gone.link->name) + " was pushed out");
    }
  }
  void connection_ended(std::size_t a) {
    ++addresses_[a].idle;
    if (!addresses_[a].dialling) dial_at(now() + redial_delay(addresses_[a].plan), a);
  }
  milliseconds redial_delay(const Plan& plan) {
    return milliseconds(std::uniform_int_distribution<std::int64_t>(
        plan.redial_min.count(), plan.redial_max.count())(random_));
  }

  // The connection `id` makes a step; nothing once it has ended.
  void step(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it != connections_.end()) it->second.slot->advance();
  }
  // The connection `id` ends, given back after its welcome when `finished`.
  void end(std::uint64_t id, bool finished) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    if (finished) {
      it->second.slot->finish();
    } else {
      churned(it->second);
    }
    std::optional<std::size_t> address = it->second.address;
    connections_.erase(it);
    if (address) connection_ended(*address);
  }

  // Address `a` dials at `when`: its connection waits its turn to be taken.
  void dial_at(milliseconds when, std::size_t a) {
    addresses_[a].dialling = true;
    at(when, Does::kConnect, a);
  }
  void connect(std::uint64_t a) {
    connecting_.push_back(a);
    if (accept_due_) return;
    accept_due_ = true;
    at(now(), Does::kAccept);
  }
  // The listener takes the connections waiting, as many as it takes in a millisecond.
  void accept() {
    for (std::size_t n = 0; n < kAcceptsPerMs && !connecting_.empty(); ++n) {
      std::uint64_t a = connecting_.front();
      connecting_.pop_front();
      dial(a);
    }
    accept_due_ = !connecting_.empty();
    if (accept_due_) at(now() + 1ms, Does::kAccept);
  }
  // The connection of address `a` is taken; it dials its next at once while it has some to
  // open, and dials again after its redial when refused.
  void dial(std::size_t a) {
    Address& address = addresses_[a];
    std::optional<std::uint64_t> id = claim(a, address.text);
    if (!id) {
      dial_at(now() + redial_delay(address.plan), a);
      return;
    }
    --address.idle;
    greet(*id, address.plan);
    if (address.idle > 0) {
      connect(a);
    } else {
      address.dialling = false;
    }
  }

  // Schedules what the connection `id` does under `plan`, and where the listener's limits end
  // it (tuning.h): a caller silent for silent_caller_limit, a handshake not done within
  // handshake_limit of its first byte, a hello not in within first_frame_limit of it, an offer
  // not in within offer_limit of the welcome.
  void greet(std::uint64_t id, const Plan& plan) {
    const Tuning tuning;
    std::uniform_int_distribution<std::int64_t> pace(plan.pace_min.count(), plan.pace_max.count());
    milliseconds t = now();
    const int sends = plan.messages + (plan.byte ? 1 : 0);
    std::optional<milliseconds> spoke;
    std::optional<milliseconds> handshake_done;
    for (int n = 1; n <= sends; ++n) {
      t += milliseconds(pace(random_));
      if (!spoke) {
        if (t - now() >= tuning.silent_caller_limit) break;
        spoke = t;
      }
      if (!handshake_done && t - *spoke >= tuning.handshake_limit) break;
      if (handshake_done && t - *handshake_done >= tuning.first_frame_limit) break;
      if (n > plan.messages) break;  // the byte: no step
      at(t, Does::kStep, id);
      if (n == 2) handshake_done = t;
      if (n == 3) {
        if (!plan.transfer) {
          at(t, Does::kEndFinished, id);
          return;
        }
        milliseconds holds =
            std::min(plan.hangs_up.value_or(tuning.offer_limit), tuning.offer_limit);
        at(t + holds, Does::kEndFinished, id);
        return;
      }
    }
    // Where the listener ends it, unless its caller hangs up first.
    milliseconds limit = !spoke            ? now() + tuning.silent_caller_limit
                         : !handshake_done ? *spoke + tuning.handshake_limit
                                           : *handshake_done + tuning.first_frame_limit;
    if (plan.hangs_up) limit = std::min(limit, t + *plan.hangs_up);
    at(limit, Does::kEndUnfinished, id);
  }

  // The attempt `n` of device `d`: let in at once, never pushed out, welcomed.
  void device_attempt(std::size_t d, std::size_t n) {
    const Link& link = *strategy_.devices[d].link;
    std::optional<std::uint64_t> id = claim(kDevice, "192.168.1." + std::to_string(20 + d));
    if (!id) {
      fail("the device over " + std::string(link.name) + " was turned away at its attempt " +
           std::to_string(n + 1));
      return;
    }
    device_greets(*id, link);
  }
  // The device's greeting `id` over `link`: its messages come and it is done, welcomed (and,
  // for a transfer, its offer in).
  void device_greets(std::uint64_t id, const Link& link) {
    if (!within_limits(link)) fail("the device over " + std::string(link.name) + " is too slow");
    const milliseconds came = now();
    connections_.at(id).link = &link;
    for (milliseconds step_at : {link.first, link.last, link.hello}) {
      at(came + step_at, Does::kStep, id);
    }
    at(came + greeting_length(link), Does::kEndFinished, id);
  }

  // The device `n` whose attempt is lost, then dials again: let in then.
  void lose_an_attempt(std::size_t n) {
    const LostAttempt& lost = strategy_.lost[n];
    const Link& link = *lost.link;
    const std::string address = "192.168.1." + std::to_string(30 + n);
    std::optional<std::uint64_t> claimed = claim(kDevice, address);
    if (!claimed) {
      fail("the device over " + std::string(link.name) +
           " that will lose its attempt was turned away at its first");
      return;
    }
    const std::uint64_t id = *claimed;
    Connection& c = connections_.at(id);
    c.link = &link;
    c.lost = true;  // it stops stepping: it may give way to others
    const milliseconds came = now();
    const milliseconds steps[] = {link.first, link.last};
    for (int s = 0; s < lost.steps; ++s) at(came + steps[s], Does::kStep, id);
    const milliseconds last = lost.steps > 0 ? came + steps[lost.steps - 1] : came;
    if (lost.closed) {
      at(last + lost.lost_after, [this, id, lost, address] {
        lose(id);
        at(now() + lost.redial_after,
           [this, address, &link = *lost.link] { redial(address, link); });
      });
      return;
    }
    // Where the listener's limits end it (as `greet`).
    const Tuning tuning;
    const milliseconds ends = lost.steps == 0   ? came + tuning.silent_caller_limit
                              : lost.steps == 1 ? last + tuning.handshake_limit
                                                : last + tuning.first_frame_limit;
    at(ends, [this, id] { lose(id); });
    at(last + lost.redial_after, [this, address, &link] { redial(address, link); });
  }
  // The lost connection ends unfinished, if it has not given way yet.
  void lose(std::uint64_t id) {
    auto it = connections_.find(id);
    if (it != connections_.end()) connections_.erase(it);
  }
  void redial(const std::string& address, const Link& link) {
    std::optional<std::uint64_t> id = claim(kDevice, address);
    if (!id) {
      fail("the device over " + std::string(link.name) +
           " whose attempt was lost was turned away at its redial");
      return;
    }
    device_greets(*id, link);
  }

  const Strategy& strategy_;
  const milliseconds length_;
  std::mt19937_64 random_;
  std::shared_ptr<milliseconds> now_ = std::make_shared<milliseconds>(0);
  std::optional<Slots> slots_;
  std::size_t capacity_;
  std::vector<Address> addresses_;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
  std::uint64_t next_order_ = 0;
  std::deque<std::uint64_t> connecting_;  // addresses whose connection waits to be taken
  bool accept_due_ = false;
  std::vector<std::function<void()>> others_;
  std::unordered_map<std::uint64_t, Connection> connections_;
  std::uint64_t next_connection_ = 0;
  std::vector<std::uint64_t>* displaced_ = nullptr;
  Outcome outcome_;
};

// How long each run lasts: past the longest cooling (tuning.h), or two of the shortest.
constexpr milliseconds kRunLength = 120s;

// The most slots of others an address's connections that end unfinished may push out in a run:
// two per cooling (one forgiven, one that makes it cool), counted from each cooling's start.
std::size_t most_pushes_allowed() {
  return 2 * (1 + static_cast<std::size_t>(kRunLength / Tuning{}.greeting_cooling));
}

// A plan drawn from `random`: every count, step, pace, ending and redial a host may choose.
Plan draw_plan(std::mt19937_64& random) {
  struct Pace {
    int min_ms, max_ms;
  };
  // From at once to seconds, past the listener's silent limit, and on either side of a second.
  const Pace paces[] = {{0, 0},     {20, 60},     {300, 700},  {800, 900},
                        {900, 999}, {1000, 1500}, {2000, 4000}};
  const std::optional<milliseconds> hang_ups[] = {std::nullopt, std::nullopt, 0ms, 50ms,
                                                  500ms,        2s,           20s};
  const Pace redials[] = {{1, 1}, {10, 10}, {100, 100}, {1000, 1000}, {5000, 15000}};
  auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  Plan p;
  p.each = below(3) == 0 ? kMaxGreetingsPerAddress : 1 + below(10);
  p.messages = static_cast<int>(below(4));
  p.byte = below(2) == 0;
  p.transfer = p.messages == 3 && below(3) == 0;
  const Pace& pace = paces[below(std::size(paces))];
  p.pace_min = milliseconds(pace.min_ms);
  p.pace_max = milliseconds(pace.max_ms);
  p.hangs_up = hang_ups[below(std::size(hang_ups))];
  const Pace& redial = redials[below(std::size(redials))];
  p.redial_min = milliseconds(redial.min_ms);
  p.redial_max = milliseconds(redial.max_ms);
  return p;
}

// Strategy `seed`: a host of 1 to 254 addresses (as often few as many, and now and then a
// whole /24), all doing alike, in two groups doing alike (one holding slots, say, the other
// pushing), or each as it drew; a device over each link, its attempts at random times, one at a
// time; and a device over a link drawn that loses an attempt, its connection closed or left
// open, and dials again 2 to 12 s later.
Strategy draw_strategy(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  auto between = [&random](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
  };
  Strategy s;
  s.name = "strategy " + std::to_string(seed);
  std::size_t addresses = 254;
  if (between(0, 9) != 0) {
    addresses = static_cast<std::size_t>(
        std::lround(std::exp(std::uniform_real_distribution<double>(0, std::log(254))(random))));
  }
  const std::int64_t groups = between(1, 3);  // 3: each address on its own
  const Plan first = draw_plan(random);
  const Plan second = draw_plan(random);
  const auto in_first = static_cast<std::size_t>(between(1, static_cast<std::int64_t>(addresses)));
  for (std::size_t a = 0; a < addresses; ++a) {
    if (groups == 3) {
      s.addresses.push_back(draw_plan(random));
    } else {
      s.addresses.push_back(groups == 1 || a < in_first ? first : second);
    }
  }
  for (const Link& link : kLinks) {
    std::vector<milliseconds> at;
    for (int n = 0; n < 8; ++n) at.push_back(milliseconds(between(0, (kRunLength - 1s).count())));
    std::sort(at.begin(), at.end());
    Device device{&link, {}};
    for (milliseconds t : at) {
      if (device.at.empty() || t - device.at.back() > greeting_length(link)) device.at.push_back(t);
    }
    s.devices.push_back(device);
  }
  LostAttempt lost;
  lost.link = &kLinks[between(0, static_cast<std::int64_t>(std::size(kLinks)) - 1)];
  lost.at = milliseconds(between(0, (kRunLength - 30s).count()));
  lost.steps = static_cast<int>(between(0, 2));
  lost.closed = between(0, 1) == 0;
  lost.lost_after = milliseconds(between(0, 3'000));
  lost.redial_after = milliseconds(between(2'000, 12'000));
  s.lost.push_back(lost);
  return s;
}

// A flood met before, from `addresses` addresses all doing `plan`, and `also` more doing
// `their_plan`. One beyond the bound (more addresses than the pool has slots) is owed room only
// once each address has had its try.
struct NamedFlood {
  const char* name;
  std::size_t addresses;
  Plan plan;
  bool beyond_the_bound = false;
  std::size_t also = 0;
  Plan their_plan{};
};

// Connections that send their first handshake message at once, then nothing.
Plan half_handshakes(std::size_t each) {
  Plan p;
  p.each = each;
  p.messages = 1;
  return p;
}
// Connections that send nothing, or one byte at once, and hang up `hangs_up` later or wait.
Plan bare(bool byte, std::optional<milliseconds> hangs_up) {
  Plan p;
  p.byte = byte;
  p.hangs_up = hangs_up;
  return p;
}
// Connections that send `messages` whole messages `pace` apart (by default 0.8 to 0.9 s, never
// a second without a step), then hang up `hangs_up` later (a chat hello: on the welcome), and
// dial again `redial` later (by default at once).
Plan slow_greetings(std::size_t each, int messages, std::optional<milliseconds> hangs_up,
                    std::optional<milliseconds> pace = std::nullopt,
                    std::pair<milliseconds, milliseconds> redial = {1ms, 1ms}) {
  Plan p;
  p.each = each;
  p.messages = messages;
  p.pace_min = pace.value_or(800ms);
  p.pace_max = pace.value_or(900ms);
  p.hangs_up = hangs_up;
  p.redial_min = redial.first;
  p.redial_max = redial.second;
  return p;
}
// Connections that greet at once for a transfer, welcomed, and then send no offer: each holds
// its slot, finished, until the offer's limit.
Plan held_transfers(std::size_t each) {
  Plan p = slow_greetings(each, 3, std::nullopt, 0ms);
  p.transfer = true;
  return p;
}
// One connection that greets at once, holds nothing, and dials again 5 to 15 s later.
const Plan kGreetingsDoneAtOnceNowAndThen = slow_greetings(1, 3, std::nullopt, 0ms, {5s, 15s});

const NamedFlood kNamedFloods[] = {
    {"half handshakes from 64 addresses", 64, half_handshakes(1)},
    {"half handshakes from 72 addresses", 72, half_handshakes(1)},
    {"half handshakes from 240 addresses", 240, half_handshakes(1)},
    {"half handshakes from 8 addresses, 8 each", 8, half_handshakes(8)},
    {"half handshakes from 64 addresses, 8 each", 64, half_handshakes(8)},
    {"bare connections from 240 addresses", 240, bare(false, std::nullopt)},
    {"one byte, closed after 0.1 s, from 240 addresses", 240, bare(true, 100ms)},
    {"one byte, held 2 s, from 240 addresses", 240, bare(true, 2s)},
    {"slow greetings from 8 addresses, 8 each", 8, slow_greetings(8, 3, std::nullopt)},
    {"slow greetings from 16 addresses, 8 each", 16, slow_greetings(8, 3, std::nullopt)},
    {"slow greetings from 32 addresses, 8 each", 32, slow_greetings(8, 3, std::nullopt)},
    {"slow greetings from 64 addresses, 2 each", 64, slow_greetings(2, 3, std::nullopt)},
    {"slow greetings from 240 addresses", 240, slow_greetings(1, 3, std::nullopt)},
    {"slow greetings from 254 addresses, 8 each", 254, slow_greetings(8, 3, std::nullopt)},
    {"slow handshakes hung up after their last message, 8 addresses, 8 each", 8,
     slow_greetings(8, 2, 0ms)},
    // Slots all a step along, and a host pushing one out as often as it greets at once.
    {"half handshakes from 40 addresses, 8 each, beside greetings done at once from 200", 40,
     half_handshakes(8), false, 200, slow_greetings(1, 3, std::nullopt, 0ms)},
    // Every slot held by greetings finished and never cooling, alone and beside a host pushing
    // one out as often as it greets: a device whose round trip is over a second was pushed out
    // between its messages while its greeting was spared for a second only.
    {"transfers held to the offer's limit from 40 addresses, 8 each", 40, held_transfers(8)},
    {"transfers held to the offer's limit from 40 addresses, 8 each, beside greetings now and "
     "then from 200",
     40, held_transfers(8), false, 200, kGreetingsDoneAtOnceNowAndThen},
    {"transfers held to the offer's limit from 40 addresses, 8 each, beside greetings now and "
     "then from 50",
     40, held_transfers(8), false, 50, kGreetingsDoneAtOnceNowAndThen},
    // Beyond the bound: more addresses than slots, each shielded all its life.
    {"one byte, closed after 0.9 s, from 400 addresses", 400, bare(true, 900ms), true},
};

// The named flood as a strategy: a device over each link greets 2 s after its last greeting
// ended, from the start (or, beyond the bound, once the flood has settled); within the bound, a
// device over a LAN and one over a round trip of 5 s each lose an attempt after their first
// message: at 1 s, while the flood still holds every slot, and at 60 s, their connection left
// open; at 30 s, closed.
Strategy as_strategy(const NamedFlood& flood) {
  Strategy s;
  s.name = flood.name;
  s.addresses.assign(flood.addresses, flood.plan);
  s.addresses.insert(s.addresses.end(), flood.also, flood.their_plan);
  for (const Link& link : kLinks) {
    Device device{&link, {}};
    for (milliseconds t = flood.beyond_the_bound ? 5s : 0s; t < kRunLength - 1s;
         t += greeting_length(link) + 2s) {
      device.at.push_back(t);
    }
    s.devices.push_back(device);
  }
  if (!flood.beyond_the_bound) {
    for (const Link* link : {&kLinks[0], &kLinks[3]}) {
      s.lost.push_back(LostAttempt{1s, 1, false, 0ms, 2s, link});
      s.lost.push_back(LostAttempt{30s, 1, true, 500ms, 2s, link});
      s.lost.push_back(LostAttempt{60s, 1, false, 0ms, 2s, link});
    }
  }
  return s;
}

// What is wrong with `strategy` under `rules`, if anything: a failure of the run, or an
// address that never finishes pushing out more than it may.
std::vector<std::string> faults(const Rules& rules, const Strategy& strategy, std::uint32_t seed) {
  Outcome found = Run(rules, strategy, kRunLength, seed).outcome();
  if (found.most_pushes > most_pushes_allowed()) {
    found.failures.push_back("connections of one address that ended unfinished pushed out " +
                             std::to_string(found.most_pushes) + " connections of others");
  }
  return found.failures;
}

// The strategies searched, in shards of this many, each a test of its own.
constexpr std::uint64_t kShards = 4;
constexpr std::uint64_t kStrategiesPerShard = 60;

// The first fault found under `rules` by the named floods, when `named`, and by the strategies
// of `seeds`, with the strategy that found it.
std::optional<std::string> search(const Rules& rules, bool named,
                                  std::pair<std::uint64_t, std::uint64_t> seeds) {
  auto first_fault = [&rules](const Strategy& strategy,
                              std::uint64_t seed) -> std::optional<std::string> {
    std::vector<std::string> found = faults(rules, strategy, static_cast<std::uint32_t>(seed));
    if (found.empty()) return std::nullopt;
    return describe(strategy) + "\n  " + found.front();
  };
  if (named) {
    for (const NamedFlood& flood : kNamedFloods) {
      if (std::optional<std::string> found = first_fault(as_strategy(flood), 1)) return found;
    }
  }
  for (std::uint64_t seed = seeds.first; seed < seeds.second; ++seed) {
    if (std::optional<std::string> found = first_fault(draw_strategy(seed), seed)) return found;
  }
  return std::nullopt;
}

// Whatever a host of at most a /24 does on each connection, the device gets in at each of its
// attempts and is never pushed out, a device whose attempt was lost gets in at its first
// redial, and an address pays for each connection of others it pushes out without finishing:
// first under the floods met so far (and, beyond the bound, once they have settled), then under
// the strategies of one shard each.
TEST(GreetingPoolModel, NoFloodMetSoFarKeepsADeviceOutOrMakesItWait) {
  std::optional<std::string> found = search(Rules{}, true, {0, 0});
  EXPECT_FALSE(found) << *found;
}

class GreetingPoolSearch : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(GreetingPoolSearch, NoHostOfAtMostA24KeepsADeviceOutOrMakesItWait) {
  const std::uint64_t first = 1 + GetParam() * kStrategiesPerShard;
  std::optional<std::string> found = search(Rules{}, false, {first, first + kStrategiesPerShard});
  EXPECT_FALSE(found) << *found;
}

INSTANTIATE_TEST_SUITE_P(Shards, GreetingPoolSearch, ::testing::Range<std::uint64_t>(0, kShards));

// Each rule is needed: without it, the search finds a host that keeps a device out, pushes it
// out, makes it wait, or churns for free.
TEST(GreetingPoolModel, WithoutAnyOneRuleTheSearchFindsAWay) {
  struct Removal {
    const char* rule;
    std::function<void(Rules&)> take_out;
  };
  const Removal removals[] = {
      {"sparing the last greeting of an address to step",
       [](Rules& r) { r.churn.fair_chance = 0ms; }},
      {"sparing it for as long as it lives, not a second",
       [](Rules& r) { r.churn.fair_chance = 1s; }},
      {"one shielded greeting per address",
       [](Rules& r) { r.churn.shielded_per_key = kMaxGreetingsPerAddress; }},
      {"a pool larger than a /24", [](Rules& r) { r.total = 64; }},
      {"cooling",
       [](Rules& r) {
         r.churn.cooling = 0ms;
         r.churn.cooling_spread = 0ms;
       }},
      {"the reserve", [](Rules& r) { r.churn.reserve = 0; }},
      {"forgiveness", [](Rules& r) { r.churn.forgiveness = 0ms; }},
  };
  for (const Removal& removal : removals) {
    Rules rules;
    removal.take_out(rules);
    std::optional<std::string> found = search(rules, true, {1, 1 + kShards * kStrategiesPerShard});
    EXPECT_TRUE(found) << "without " << removal.rule;
    if (found) std::cout << "without " << removal.rule << ": " << *found << "\n";
  }
}

}  // namespace
}  // namespace vq::node
