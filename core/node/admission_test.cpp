#include "core/node/admission.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/node/chat.h"
#include "core/node/devices.h"
#include "core/node/history.h"
#include "core/node/ids.h"
#include "core/node/new_devices.h"
#include "core/node/test_devices.h"
#include "core/node/test_engines.h"

namespace vq::node {
namespace {

using namespace testing;

std::vector<std::string> texts(const std::vector<storage::ChatEntry>& entries) {
  std::vector<std::string> out;
  for (const storage::ChatEntry& e : entries) out.push_back(e.text.value_or("(file)"));
  return out;
}

// The address `n` of a flood's host, which holds many.
std::string flood_address(std::size_t n) { return "198.51.100." + std::to_string(n + 1); }

// The new devices `e` remembers, or those it counts at `address` when given (their records'
// address).
std::set<std::string> new_devices(TestEngine& e, const std::optional<std::string>& address = {}) {
  std::set<std::string> ids;
  auto store = e.node->store.lock();
  for (const auto& [id, peer] : store->state.peers_seen) {
    if (peer.standing == Standing::kNew && (!address || peer.host == *address)) ids.insert(id);
  }
  return ids;
}

// What new devices make `e` store on disk: their records at what each is taken to cost, their
// history files, and the everyone file; or, when `address` is given, what those counted there
// make it store, the everyone file left out.
std::uint64_t stored_by_new_devices(TestEngine& e, const std::optional<std::string>& address = {}) {
  std::uint64_t bytes = 0;
  for (const std::string& id : new_devices(e, address)) {
    bytes += kNewDeviceRecordBytes;
    if (has_history_file(e, id)) bytes += std::filesystem::file_size(e.node->chat_log.path_of(id));
  }
  if (!address && has_history_file(e, std::string(kEveryone))) {
    bytes += std::filesystem::file_size(e.node->chat_log.path_of(std::string(kEveryone)));
  }
  return bytes;
}

// `lines` lines of about 1,100 bytes each, said by `id` to `e`; whether all were stored.
bool says_lines(TestEngine& e, const std::string& id, std::size_t lines) {
  for (std::size_t i = 0; i < lines; ++i) {
    if (!said(e, id, "m" + std::to_string(i), std::string(1000, 'x'))) return false;
  }
  return true;
}

// The entry of a file `sender` sent, with transfer id `tid`, received at `path`.
storage::ChatEntry received_file(const std::string& sender, const std::string& tid,
                                 const std::string& path) {
  storage::ChatEntry file;
  file.kind = storage::EntryKind::kFile;
  file.dir = storage::Direction::kIn;
  file.conv = file.sender_id = sender;
  file.file = storage::FileSummary{"photo.jpg", 5, 1, {path}};
  file.ts = now_ms();
  file.mid = tid;
  return file;
}

// A first contact: a real device that said "hi" to `a`, had the entry of a file it sent
// recorded, and went away before the user answered.
class FirstContact {
 public:
  FirstContact(TestEngines& t, TestEngine& a) : t_(t), a_(a), phone_(t.add("phone")) {
    t.connect(phone_, a);
    EXPECT_TRUE(t.run(send_message(phone_.node, a.id(), "hi")).ok());
    t.run_until([&] { return !phone_.events_of<api::Event::Delivered>().empty(); },
                "the phone's hi acknowledged");
    EXPECT_TRUE(record_entry(*a.node, received_file(phone_.id(), "t1", "/received/photo.jpg")));
    t.shut_down(phone_);
  }

  const std::string& id() const { return phone_.id(); }

  // Whether `a` still holds what the phone said, as a new device.
  ::testing::AssertionResult kept() {
    if (device_standing(*a_.node, id()) != Standing::kNew) {
      return ::testing::AssertionFailure() << "the phone is no longer remembered as new";
    }
    std::vector<std::string> said = texts(a_.node->chat_log.load(id(), 10));
    if (said != std::vector<std::string>{"hi", "(file)"}) {
      return ::testing::AssertionFailure()
             << "the phone's history holds " << said.size() << " entries, not its hi and its file";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  TestEngines& t_;
  TestEngine& a_;
  TestEngine& phone_;
};

TEST(Admission, AFirstContactOutlivesANumberFloodFromSixteenAddressesAndALateOneIsMet) {
  struct Case {
    const char* what;
    bool flood_speaks;
    bool phone_read;
  };
  const Case cases[] = {
      {"the flood says a line each, the phone unread", true, false},
      {"the flood says a line each, the phone read", true, true},
      {"the flood only greets, the phone read", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEngines t;
    TestEngine& a = t.add("alpha");
    FirstContact phone(t, a);
    if (c.phone_read) mark_read(*a.node, phone.id());
    // A device the user acted towards, at one of the flood's addresses.
    ASSERT_TRUE(greet(a, "saved", flood_address(0)));
    ASSERT_TRUE(said(a, "saved", "s", "old friend"));
    save_device(*a.node, "saved");

    // Fresh keys from 16 addresses, more than the bounds hold.
    for (std::size_t i = 0; i < kMaxNewDevices + 64; ++i) {
      std::string id = "flood" + std::to_string(i);
      if (greet(a, id, flood_address(i % 16)) && c.flood_speaks) said(a, id, "m", "hello");
    }
    EXPECT_TRUE(phone.kept());
    EXPECT_EQ(count_standing(a, Standing::kNew), kMaxNewDevices);
    EXPECT_EQ(device_standing(*a.node, "saved"), Standing::kSaved);

    // A first contact arriving after the flood is met, at the flood's expense.
    ASSERT_TRUE(greet(a, "late", "203.0.113.7"));
    EXPECT_TRUE(said(a, "late", "l", "hello, I am new here"));
    EXPECT_TRUE(phone.kept());
    EXPECT_EQ(count_standing(a, Standing::kNew), kMaxNewDevices);

    t.shut_down(a);
    t.restart(a);
    EXPECT_TRUE(phone.kept()) << "after a restart";
    EXPECT_TRUE(remembered(a, "late"));
    EXPECT_EQ(texts(a.node->chat_log.load("saved", 10)), std::vector<std::string>{"old friend"});
  }
}

TEST(Admission, AFirstContactOutlivesAByteFloodFromThreeAddressesAndALateOneIsMet) {
  constexpr std::uint64_t kAll = 96 * 1024;
  constexpr std::uint64_t kEach = 8 * 1024;
  TestEngines t;
  TestEngine& a = t.add("alpha", [&](NodeOptions& o) {
    o.new_devices.bytes = kAll;
    o.new_devices.bytes_each = kEach;
  });
  FirstContact phone(t, a);
  // Eight keys from each of three addresses, each filling its own share.
  const std::string line(1000, 'x');
  for (std::size_t host = 0; host < 3; ++host) {
    for (std::size_t key = 0; key < 8; ++key) {
      std::string id = "flood" + std::to_string(host) + "-" + std::to_string(key);
      if (!greet(a, id, flood_address(host))) continue;
      std::size_t lines = 0;
      while (lines < 16 && said(a, id, "m" + std::to_string(lines), line)) ++lines;
    }
  }
  EXPECT_TRUE(phone.kept());
  EXPECT_LE(stored_by_new_devices(a), kAll);

  ASSERT_TRUE(greet(a, "late", "203.0.113.7"));
  EXPECT_TRUE(said(a, "late", "l", line)) << "a late first contact is stored, at the flood's cost";
  EXPECT_TRUE(phone.kept());
  EXPECT_LE(stored_by_new_devices(a), kAll);
}

// What new devices may store: refused beyond a device's share and beyond the everyone lines of
// a run; beyond half of all at one address, that address's own go; beyond all, the address that
// holds the most, while it holds more than the asker will.
TEST(Admission, WhatNewDevicesStoreIsBoundedInBytes) {
  constexpr std::uint64_t kAll = 48 * 1024;
  constexpr std::uint64_t kEach = 16 * 1024;
  constexpr std::uint64_t kEveryoneLines = 8 * 1024;
  TestEngines t;
  TestEngine& a = t.add("alpha", [&](NodeOptions& o) {
    o.new_devices.bytes = kAll;
    o.new_devices.bytes_each = kEach;
    o.new_devices.everyone_bytes = kEveryoneLines;
  });
  auto file_size = [&](const std::string& conv) {
    return std::filesystem::file_size(a.node->chat_log.path_of(conv));
  };
  // About 1,100 bytes a line.
  const std::string text(1000, 'x');
  auto fill = [&](const std::string& id, std::size_t lines) {
    for (std::size_t i = 0; i < lines; ++i) {
      ASSERT_TRUE(said(a, id, "m" + std::to_string(i), text)) << id << " line " << i;
    }
  };

  ASSERT_TRUE(greet(a, "n0", "192.0.2.9"));
  std::size_t lines = 0;
  while (record_received_message(*a.node, "n0", std::string(kEveryone), "e" + std::to_string(lines),
                                 "x")) {
    ++lines;
    ASSERT_LT(lines, 1000U);
  }
  EXPECT_LE(file_size(std::string(kEveryone)), kEveryoneLines);
  EXPECT_GT(file_size(std::string(kEveryone)) + 200, kEveryoneLines);

  ASSERT_TRUE(greet(a, "n1", "192.0.2.1"));
  std::size_t stored = 0;
  while (said(a, "n1", "m" + std::to_string(stored), text)) ++stored;
  EXPECT_LE(file_size("n1"), kEach) << "refused beyond one device's share";
  EXPECT_GT(file_size("n1") + 1200, kEach);

  // One address's devices may take half of all: a second there makes the first go.
  ASSERT_TRUE(greet(a, "n2", "192.0.2.1"));
  fill("n2", 14);
  EXPECT_FALSE(remembered(a, "n1"));
  EXPECT_FALSE(has_history_file(a, "n1"));

  // Beyond all, the address holding the most gives way to one that holds less.
  ASSERT_TRUE(greet(a, "n3", "192.0.2.3"));
  fill("n3", 14);
  ASSERT_TRUE(greet(a, "n4", "192.0.2.4"));
  fill("n4", 3);
  EXPECT_TRUE(remembered(a, "n0")) << "it holds the least";
  EXPECT_FALSE(remembered(a, "n2")) << "of two holding as much, the one seen first";
  EXPECT_TRUE(remembered(a, "n3"));
  EXPECT_LE(stored_by_new_devices(a), kAll);
}

// At one address, a device with a session or a transfer under way goes after one with nothing,
// though it is older.
TEST(Admission, AtAnAddressWhatIsUnderWayGoesLast) {
  for (const bool online : {true, false}) {
    SCOPED_TRACE(online ? "a session" : "a transfer");
    TestEngines t;
    TestEngine& a = t.add("alpha", [](NodeOptions& o) { o.new_devices.count_per_address = 2; });
    TestEngine& busy = t.add("busy");
    std::optional<TransferUnderWay> under_way;
    if (online) {
      t.connect(busy, a);
    } else {
      ASSERT_TRUE(greet(a, busy.id(), "127.0.0.1"));
      under_way.emplace(*a.node, busy.id());
    }
    set_last_seen(a, busy.id(), 1);
    ASSERT_TRUE(greet(a, "idle", "127.0.0.1"));
    ASSERT_TRUE(greet(a, "third", "127.0.0.1"));
    EXPECT_FALSE(remembered(a, "idle"));
    EXPECT_TRUE(remembered(a, busy.id()));
  }
}

TEST(Admission, ADeviceLetGoGetsNoHistoryFileForWhatItStillSends) {
  TestEngines t;
  TestEngine& a = t.add("alpha", [](NodeOptions& o) {
    o.new_devices.count = 8;
    o.new_devices.count_per_address = 4;
  });
  for (std::size_t i = 0; i < 4; ++i) {
    std::string id = "h" + std::to_string(i);
    ASSERT_TRUE(greet(a, id, "203.0.113.1"));
    ASSERT_TRUE(said(a, id, "m", "hi"));
  }
  // 600 fresh keys from 200 addresses: the address holding four gives way until it holds one,
  // and then every newcomer is refused.
  for (std::size_t i = 0; i < 600; ++i) {
    std::string id = "k" + std::to_string(i);
    greet(a, id, "192.0.2." + std::to_string(i % 200));
    said(a, id, "m", "hi");
  }
  EXPECT_EQ(count_standing(a, Standing::kNew), 8U);
  EXPECT_TRUE(remembered(a, "h3"));
  for (const char* id : {"h0", "k599"}) {
    EXPECT_FALSE(remembered(a, id));
    EXPECT_FALSE(said(a, id, "m2", "still here")) << id << ": nothing of it is written";
    EXPECT_FALSE(has_history_file(a, id));
  }
  EXPECT_LE(a.node->chat_log.conversations().size(), 8U);
}

// A new device that greets from another address is weighed there, as a newcomer there would be:
// beyond that address's share its own new devices go, never the mover; and it leaves the address
// it was counted at, so it is not counted twice.
TEST(Admission, ANewDeviceThatMovesIsWeighedAtTheAddressItGreetsFrom) {
  const std::string there = "192.0.2.1";  // where it greets from at last
  const std::string first = "192.0.2.2";  // where it greeted first
  struct Device {
    std::string id;
    std::size_t lines;
  };
  struct Case {
    const char* what;
    std::function<void(NodeOptions&)> bounds;
    std::vector<Device> at_there;
    std::vector<Device> at_first;      // beside the mover
    std::set<std::string> kept_there;  // once it moved, itself among them
  };
  const Case cases[] = {
      {"there holds its share in number: its oldest goes",
       [](NodeOptions& o) { o.new_devices.count_per_address = 2; },
       {{"t1", 0}, {"t2", 0}},
       {},
       {"t2", "mover"}},
      {"there has room, and the number in all is at its bound: nobody goes",
       [](NodeOptions& o) {
         o.new_devices.count = 3;
         o.new_devices.count_per_address = 2;
       },
       {{"t1", 0}},
       {{"f1", 0}},
       {"t1", "mover"}},
      {"there holds its share in bytes: its oldest goes",
       [](NodeOptions& o) {
         o.new_devices.bytes = 64 * 1024;
         o.new_devices.bytes_each = 16 * 1024;
       },
       {{"t1", 12}, {"t2", 12}},
       {},
       {"t2", "mover"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEngines t;
    TestEngine& a = t.add("alpha", c.bounds);
    std::set<std::string> kept_first;
    for (const Device& d : c.at_there) {
      ASSERT_TRUE(greet(a, d.id, there));
      ASSERT_TRUE(says_lines(a, d.id, d.lines));
    }
    for (const Device& d : c.at_first) {
      ASSERT_TRUE(greet(a, d.id, first));
      ASSERT_TRUE(says_lines(a, d.id, d.lines));
      kept_first.insert(d.id);
    }
    ASSERT_TRUE(greet(a, "mover", first));
    ASSERT_TRUE(says_lines(a, "mover", 8));

    EXPECT_TRUE(greet(a, "mover", there));
    EXPECT_EQ(new_devices(a, there), c.kept_there);
    EXPECT_EQ(new_devices(a, first), kept_first);
    EXPECT_EQ(a.node->chat_log.load("mover", 10).size(), 8U);
    const NewDeviceBounds& bounds = a.node->options.new_devices;
    EXPECT_LE(stored_by_new_devices(a, there), bounds.bytes / 2);
    EXPECT_LE(new_devices(a).size(), bounds.count);
    EXPECT_LE(stored_by_new_devices(a), bounds.bytes);
  }
}

// One that holds more than an address's share (the entries of files it sent are stored whatever
// their size) does not fit at an address of its own: its greeting there is refused, and it stays
// counted where it was, with everything it has.
TEST(Admission, ANewDeviceLargerThanAnAddressShareIsRefusedWhereItMovesAndKeepsWhatItHas) {
  constexpr std::uint64_t kAll = 32 * 1024;
  TestEngines t;
  TestEngine& a = t.add("alpha", [&](NodeOptions& o) {
    o.new_devices.bytes = kAll;
    o.new_devices.bytes_each = kAll / 4;
  });
  const std::string first = "192.0.2.2";
  ASSERT_TRUE(greet(a, "big", first));
  const std::string path(2000, 'p');
  for (std::size_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(record_entry(*a.node, received_file("big", "t" + std::to_string(i), path)));
  }
  ASSERT_GT(stored_by_new_devices(a, first), kAll / 2);
  ASSERT_TRUE(greet(a, "small", "192.0.2.1"));

  EXPECT_FALSE(greet(a, "big", "192.0.2.1"));
  EXPECT_EQ(new_devices(a, "192.0.2.1"), std::set<std::string>{"small"});
  EXPECT_EQ(new_devices(a, first), std::set<std::string>{"big"});
  EXPECT_EQ(a.node->chat_log.load("big", 20).size(), 12U);
  EXPECT_TRUE(greet(a, "big", first)) << "from where it is counted, it is let in";
}

// The real device the weighing must not hurt: a new device greeting again from the address it is
// counted at, here once this engine restarted, is let in though its address holds no more than
// it, and keeps its record and what it said.
TEST(Admission, ANewDeviceGreetingAgainFromItsAddressKeepsWhatItHas) {
  auto one_each = [](NodeOptions& o) { o.new_devices.count_per_address = 1; };
  TestEngines t;
  TestEngine& a = t.add("alpha", one_each);
  TestEngine& phone = t.add("phone");
  auto says = [&](const char* text) {
    ASSERT_TRUE(t.run(send_message(phone.node, a.id(), text)).ok());
    t.run_until([&] { return !phone.events_of<api::Event::Delivered>().empty(); },
                "the phone's message acknowledged");
  };
  t.connect(phone, a);
  says("hi");
  t.shut_down(phone);
  t.shut_down(a);
  t.restart(a, one_each);
  t.restart(phone);

  t.connect(phone, a);
  says("again");
  EXPECT_EQ(device_standing(*a.node, phone.id()), Standing::kNew);
  EXPECT_EQ(texts(a.node->chat_log.load(phone.id(), 10)),
            (std::vector<std::string>{"hi", "again"}));
  EXPECT_EQ(new_devices(a, "127.0.0.1"), std::set<std::string>{phone.id()});
}

}  // namespace
}  // namespace vq::node
