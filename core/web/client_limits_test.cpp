/*
 * Tests the cap on busy connections per address and in all, and which idle connection gives way to
 * a newcomer. Also tests that admissions outlive their gate, and the throttle's burst, path filter
 * and bounded table. busy() admits and marks busy at once. fill_idle keeps each idle connection's
 * token, so closed() can tell which ones the gate cancelled.
 */
#include "core/web/client_limits.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vq::web {
namespace {

// An admission from `address` that is busy at once; fails the test when refused.
ConnectionGate::Admission busy(ConnectionGate& gate, const std::string& address) {
  // A throw rather than ASSERT_*, since gtest's ASSERT macros only work in functions returning
  // void.
  std::optional<ConnectionGate::Admission> admitted = gate.admit(address, async::CancelToken());
  if (!admitted) throw std::runtime_error("refused a connection from " + address);
  EXPECT_TRUE(admitted->mark_busy());
  return std::move(*admitted);
}

TEST(ConnectionGate, BusyConnectionsAreCappedPerAddressAndInAll) {
  ConnectionGate gate;
  std::vector<ConnectionGate::Admission> held;
  // All 16 are busy, so the 17th has nothing to displace and is refused.
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i)
    held.push_back(busy(gate, "10.0.0.5"));
  EXPECT_FALSE(gate.admit("10.0.0.5", async::CancelToken()));
  // Destroying an admission gives its place back.
  held.pop_back();  // one closes: room for one more
  held.push_back(busy(gate, "10.0.0.5"));

  // i runs from 16 to 127, so each 10.0.1.x address holds one connection and the total reaches
  // 128.
  for (std::size_t i = held.size(); i < kMaxConnections; ++i) {
    held.push_back(busy(gate, "10.0.1." + std::to_string(i % 250)));
  }
  // Every place is busy, so a new address is refused; once they are destroyed, admission works
  // again.
  EXPECT_FALSE(gate.admit("10.0.2.1", async::CancelToken()));
  held.clear();
  EXPECT_TRUE(gate.admit("10.0.0.5", async::CancelToken()));
}

// The test relies on the kept copy of the token seeing the cancellation the gate makes through its
// own copy.
struct IdleConnection {
  std::string address;
  async::CancelToken close;
  ConnectionGate::Admission admission;
};

// Fills the gate with idle connections: `per_address` from each of `addresses`, in turn.
std::vector<IdleConnection> fill_idle(ConnectionGate& gate,
                                      const std::vector<std::string>& addresses,
                                      std::size_t per_address) {
  // Round-robin order: connection k of round i sits at index i × addresses.size() + k, with ids in
  // the same order.
  std::vector<IdleConnection> idle;
  for (std::size_t i = 0; i < per_address; ++i) {
    for (const std::string& address : addresses) {
      async::CancelToken close;
      std::optional<ConnectionGate::Admission> admitted = gate.admit(address, close);
      if (!admitted) throw std::runtime_error("refused a connection from " + address);
      idle.push_back({address, close, std::move(*admitted)});
    }
  }
  return idle;
}

// Indexes of the connections whose tokens were cancelled.
std::vector<std::size_t> closed(const std::vector<IdleConnection>& idle) {
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    if (idle[i].close.is_cancelled()) indexes.push_back(i);
  }
  return indexes;
}

TEST(ConnectionGate, ANewcomerTakesThePlaceOfAnIdleConnection) {
  // Eight addresses hold every place without a head: a browser still gets in, and the oldest
  // idle connection of the busiest address gives way, its place freed at once.
  {
    ConnectionGate gate;
    std::vector<std::string> guessers;
    for (int i = 0; i < 8; ++i) guessers.push_back("10.0.0." + std::to_string(i));
    std::vector<IdleConnection> idle = fill_idle(gate, guessers, kMaxConnections / 8);
    ConnectionGate::Admission browser = busy(gate, "10.0.9.9");
    EXPECT_EQ(closed(idle), std::vector<std::size_t>{0});
    EXPECT_FALSE(idle[0].admission.mark_busy());  // its head came too late
    ConnectionGate::Admission second = busy(gate, "10.0.9.9");
    EXPECT_EQ(closed(idle), (std::vector<std::size_t>{0, 1}));
  }
  // The busiest address gives way, not the oldest connection.
  {
    ConnectionGate gate;
    // Counts of 1, 3 and 2 for each of 62 pairs make 128. The browser removes the oldest
    // connection of the address holding 3, not the single oldest connection.
    std::vector<IdleConnection> oldest = fill_idle(gate, {"10.0.0.1"}, 1);
    std::vector<IdleConnection> busiest = fill_idle(gate, {"10.0.0.2"}, 3);
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < (kMaxConnections - 4) / 2; ++i)
      pairs.push_back("10.0.1." + std::to_string(i));
    std::vector<IdleConnection> others = fill_idle(gate, pairs, 2);
    ASSERT_EQ(oldest.size() + busiest.size() + others.size(), kMaxConnections);
    ConnectionGate::Admission browser = busy(gate, "10.0.9.9");
    EXPECT_TRUE(closed(oldest).empty());
    EXPECT_EQ(closed(busiest), std::vector<std::size_t>{0});
    EXPECT_TRUE(closed(others).empty());
  }
  // An address at its own cap gives way to itself only; busy connections never give way.
  {
    ConnectionGate gate;
    std::vector<IdleConnection> other = fill_idle(gate, {"10.0.0.1"}, 4);
    std::vector<ConnectionGate::Admission> uploads;
    for (int i = 0; i < 2; ++i) uploads.push_back(busy(gate, "10.0.0.2"));
    std::vector<IdleConnection> idle =
        fill_idle(gate, {"10.0.0.2"}, kMaxConnectionsPerAddress - uploads.size());
    ConnectionGate::Admission newcomer = busy(gate, "10.0.0.2");
    EXPECT_TRUE(closed(other).empty());
    EXPECT_EQ(closed(idle), std::vector<std::size_t>{0});
    for (IdleConnection& c : idle) static_cast<void>(c.admission.mark_busy());
    EXPECT_FALSE(gate.admit("10.0.0.2", async::CancelToken()));
    EXPECT_TRUE(closed(other).empty());
  }
}

TEST(ConnectionGate, AdmissionsMayOutliveTheGate) {
  // The gate dies first; the shared State keeps mark_busy and the release valid.
  std::optional<ConnectionGate::Admission> kept;
  {
    ConnectionGate gate;
    kept = gate.admit("10.0.0.5", async::CancelToken());
  }
  EXPECT_TRUE(kept->mark_busy());
  kept.reset();  // must not touch freed counts
}

TEST(WrongPathThrottle, BurstThenOneEveryInterval) {
  WrongPathThrottle throttle;
  const auto t0 = WrongPathThrottle::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < kWrongPathBurst; ++i) {
    EXPECT_FALSE(throttle.refuses("10.0.0.5", t0)) << i;
    throttle.note_wrong_path("10.0.0.5", "/abcde", t0);
  }
  EXPECT_TRUE(throttle.refuses("10.0.0.5", t0));
  EXPECT_FALSE(throttle.refuses("10.0.0.6", t0));  // other addresses go on
  // One millisecond before t0 + 6 s the drain time is 54.001 s ahead and requests are refused; at
  // t0 + 6 s it is 54 s ahead and they are allowed. One more note moves it to t0 + 66 s, 60 s
  // ahead, so requests are refused again. By t0 + 120 s it has passed.
  EXPECT_TRUE(throttle.refuses("10.0.0.5", t0 + kWrongPathInterval - std::chrono::milliseconds(1)));
  EXPECT_FALSE(throttle.refuses("10.0.0.5", t0 + kWrongPathInterval));
  throttle.note_wrong_path("10.0.0.5", "/abcdf/", t0 + kWrongPathInterval);
  EXPECT_TRUE(throttle.refuses("10.0.0.5", t0 + kWrongPathInterval));
  EXPECT_FALSE(throttle.refuses("10.0.0.5", t0 + kWrongPathBurst * 2 * kWrongPathInterval));
}

TEST(WrongPathThrottle, OnlyTokenShapedPathsCount) {
  WrongPathThrottle throttle;
  const auto t0 = WrongPathThrottle::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 100; ++i) {
    // None of these has a five-character first segment after a slash: "abcde" lacks the slash.
    for (std::string_view path : {"/favicon.ico", "/", "", "/abcd", "/abcdef", "abcde"}) {
      throttle.note_wrong_path("10.0.0.5", path, t0);
    }
  }
  EXPECT_FALSE(throttle.refuses("10.0.0.5", t0));
  for (int i = 0; i < kWrongPathBurst; ++i) {
    throttle.note_wrong_path("10.0.0.5", "/abcde/upload", t0);
  }
  EXPECT_TRUE(throttle.refuses("10.0.0.5", t0));
}

TEST(WrongPathThrottle, KeepsABoundedTable) {
  WrongPathThrottle throttle;
  const auto t0 = WrongPathThrottle::Clock::time_point{} + std::chrono::hours(1);
  // The victim's drain time is 60 s ahead, while each newcomer's is 6 s. The 3072 newcomers push
  // out the earliest-draining entries of the 1024 kept, so the victim remains.
  for (int i = 0; i < kWrongPathBurst; ++i) throttle.note_wrong_path("victim", "/abcde", t0);
  ASSERT_TRUE(throttle.refuses("victim", t0));
  // Many addresses with a guess each push out the least burdened entries, never the
  // most burdened one.
  for (std::size_t i = 0; i < 3 * kMaxThrottledAddresses; ++i) {
    throttle.note_wrong_path("a" + std::to_string(i), "/abcde", t0);
  }
  EXPECT_TRUE(throttle.refuses("victim", t0));
}

}  // namespace
}  // namespace vq::web
