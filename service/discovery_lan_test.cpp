// Discovery between real parcelwick-service processes, each in a network namespace of its own
// on one bridged LAN (nothing they send leaves those namespaces), reached through their
// sockets by the client end of the link; and against python3-zeroconf, an mDNS/DNS-SD
// implementation written by others.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/discovery/beacon.h"
#include "core/discovery/netns_lan.h"
#include "core/json/parse.h"
#include "core/platform/fd.h"
#include "core/platform/scoped_env.h"
#include "core/platform/test_dir.h"
#include "ipc/service_client.h"
#include "ipc/service_socket.h"
#include "service/test_process.h"
#include "service/test_run.h"

namespace vq::service {
namespace {

namespace fs = std::filesystem;
using discovery::testing::NetnsLan;
using discovery::testing::NetnsProcess;
using R = api::Request;
using namespace std::chrono_literals;

// How long a host that sent a beacon asking for an answer waits for it: far beyond the moment
// it takes, so that reaching it means the answer never came.
constexpr auto kAnswerLimit = 60s;
// How long a line of the zeroconf peer may take. It answers within a second or two, but it is
// Python starting python3-zeroconf: on a machine busy with other tests that alone took over
// twenty seconds.
constexpr auto kZeroconfLimit = 60s;

// One device of the LAN: its namespace, data directory, service and link.
struct Host {
  std::string name;
  std::string ns;
  std::string address;
  fs::path data_dir;
  std::unique_ptr<NetnsProcess> service;
  std::optional<ipc::ServiceConnection> link;
  std::string id;
};

struct HostSetup {
  bool multicast = true;           // false: mDNS finds no interface to run on
  std::uint16_t udp_port = 47820;  // hosts on other ports never hear each other's beacons
  std::uint8_t subnet = 0;         // the host's address is 10.77.{subnet}.{last byte}
  std::vector<std::string> beacon_targets{};
};

class DiscoveryLanTest : public ::testing::Test {
 protected:
  DiscoveryLanTest() : runtime_env_("XDG_RUNTIME_DIR", runtime_dir_.c_str()) {
    fs::create_directories(runtime_dir_);
    ::chmod(runtime_dir_.c_str(), 0700);
  }
  void SetUp() override {
    if (std::optional<std::string> why = NetnsLan::unavailable()) GTEST_SKIP() << *why;
    lan_.emplace();
  }

  Host& add(const std::string& name, int last_byte, HostSetup setup = {}) {
    auto host = std::make_unique<Host>();
    host->name = name;
    host->address = "10.77." + std::to_string(setup.subnet) + "." + std::to_string(last_byte);
    host->ns = lan_->add_host({10, 77, setup.subnet, static_cast<std::uint8_t>(last_byte)},
                              setup.multicast);
    host->data_dir = root_ / name;
    fs::create_directories(host->data_dir);
    std::string targets;
    for (const std::string& t : setup.beacon_targets) {
      targets += (targets.empty() ? "\"" : ",\"") + t + "\"";
    }
    std::ofstream(host->data_dir / "config.json")
        << "{\"display_name\":\"" << name << "\",\"technical_name\":\"" << name
        << "\",\"download_dir\":\"" << (host->data_dir / "downloads").native()
        << "\",\"tcp_port\":47821,\"udp_port\":" << setup.udp_port << ",\"beacon_targets\":["
        << targets << "]}";
    hosts_.push_back(std::move(host));
    return *hosts_.back();
  }

  // Starts the service of `h` in its namespace, with discovery on, and connects to it.
  void start(Host& h) {
    fs::path log = root_ / (h.name + ".log");
    h.service = lan_->spawn(
        h.ns, {VQ_SERVICE_EXE},
        {"PARCELWICK_DIR=" + h.data_dir.native(), "XDG_RUNTIME_DIR=" + runtime_dir_.native(),
         "XDG_CONFIG_HOME=" + (root_ / "config").native(), "HOME=" + (root_ / "home").native()},
        log);
    ASSERT_TRUE(testing::wait_for_entry(runtime_dir_, ipc::pipe_name(h.data_dir)))
        << testing::file_text(log);
    Result<ipc::ServiceConnection> c =
        testing::run(io_, ipc::connect_service(h.data_dir, api::Role::kCli));
    ASSERT_TRUE(c.ok()) << c.status().to_string();
    h.id = c->snapshot.device_id;
    h.link = *std::move(c);
  }

  // Stops the service of `h` as the system would (SIGTERM: goodbyes, then the end).
  void stop(Host& h) {
    h.service->send_signal(SIGTERM);
    EXPECT_EQ(h.service->wait(), 0) << testing::file_text(root_ / (h.name + ".log"));
    h.link.reset();
  }

  // Waits for a peers event of `h` whose list `wanted` accepts, and returns that list; `what`
  // says what was awaited.
  std::vector<api::PeerInfo> wait_for_peers(
      Host& h, const std::string& what,
      const std::function<bool(const std::vector<api::PeerInfo>&)>& wanted) {
    std::optional<std::vector<api::PeerInfo>> found;
    testing::run_until(io_, [&] {
      while (std::optional<ipc::ClientEvent> e = h.link->events.try_recv()) {
        const auto* event = std::get_if<api::Event>(&e->value);
        const auto* peers = event ? std::get_if<api::Event::Peers>(&event->value) : nullptr;
        if (peers != nullptr && wanted(peers->peers)) found = peers->peers;
        if (found) return true;
      }
      return false;
    });
    if (!found) ADD_FAILURE() << h.name << " never listed " << what;
    return found.value_or(std::vector<api::PeerInfo>{});
  }
  // Waits for a peers event of `h` listing device `id` in a state `wanted` accepts.
  api::PeerInfo wait_for_peer(Host& h, const std::string& id,
                              const std::function<bool(const api::PeerInfo&)>& wanted) {
    std::vector<api::PeerInfo> peers =
        wait_for_peers(h, id + " as awaited", [&](const std::vector<api::PeerInfo>& list) {
          return std::any_of(list.begin(), list.end(),
                             [&](const api::PeerInfo& p) { return p.id == id && wanted(p); });
        });
    auto it = std::find_if(peers.begin(), peers.end(),
                           [&](const api::PeerInfo& p) { return p.id == id && wanted(p); });
    return it == peers.end() ? api::PeerInfo{} : *it;
  }
  void wait_online(Host& h, const Host& other, bool online) {
    wait_for_peer(h, other.id, [online](const api::PeerInfo& p) { return p.online == online; });
  }

  // `from` says something to `to`, which must receive it.
  void chat(Host& from, Host& to) {
    const std::string text = "hello from " + from.name;
    Result<api::Reply> sent =
        testing::run(io_, ipc::service_request(from.link->client, R{R::SendMessage{to.id, text}}));
    ASSERT_TRUE(sent.ok()) << sent.status().to_string();
    bool arrived = false;
    testing::run_until(io_, [&] {
      while (std::optional<ipc::ClientEvent> e = to.link->events.try_recv()) {
        const auto* event = std::get_if<api::Event>(&e->value);
        const auto* entry = event ? std::get_if<api::Event::Entry>(&event->value) : nullptr;
        if (entry != nullptr && entry->entry.text == text) arrived = true;
      }
      return arrived;
    });
    EXPECT_TRUE(arrived) << to.name << " never got the message";
  }

  // Sends `datagrams` from a fresh UDP socket in `from`'s namespace to the beacon port of `to`,
  // and with `answer` waits for one datagram back. What failed, or nothing.
  std::optional<std::string> send_beacons(const Host& from, const Host& to,
                                          const std::vector<std::string>& datagrams,
                                          bool answer = false) {
    return lan_->run_in(from.ns, [&]() -> std::optional<std::string> {
      platform::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(47820);
      ::inet_pton(AF_INET, to.address.c_str(), &address.sin_addr);
      for (const std::string& datagram : datagrams) {
        if (::sendto(fd.get(), datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
          return from.name + " could not send its beacons: " + std::strerror(errno);
        }
      }
      if (!answer) return std::nullopt;
      pollfd readable{fd.get(), POLLIN, 0};
      const int limit = static_cast<int>(std::chrono::milliseconds(kAnswerLimit).count());
      if (::poll(&readable, 1, limit) != 1) return to.name + " never answered " + from.name;
      return std::nullopt;
    });
  }

  std::unique_ptr<NetnsProcess> zeroconf(const Host& h, std::vector<std::string> args) {
    const char* testdata = std::getenv("VQ_TESTDATA");
    EXPECT_NE(testdata, nullptr) << "VQ_TESTDATA is not set";
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(testdata ? testdata : "") + "/zeroconf/zeroconf_peer.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return lan_->spawn(h.ns, argv, {"PATH=/usr/bin:/bin", "HOME=" + (root_ / "home").native()},
                       root_ / "zeroconf.log");
  }
  std::string zeroconf_log() const { return testing::file_text(root_ / "zeroconf.log"); }

  // Two hosts that find each other with `setup`, connect and chat; alpha, then bravo.
  std::pair<Host&, Host&> find_each_other(HostSetup a_setup, HostSetup b_setup) {
    Host& a = add("alpha", 1, std::move(a_setup));
    Host& b = add("bravo", 2, std::move(b_setup));
    start(a);
    start(b);
    wait_online(a, b, true);
    wait_online(b, a, true);
    chat(a, b);
    chat(b, a);
    return {a, b};
  }

  platform::TestDir root_;
  const fs::path runtime_dir_ = root_ / "run";
  platform::ScopedEnv runtime_env_;
  std::optional<NetnsLan> lan_;
  std::vector<std::unique_ptr<Host>> hosts_;
  asio::io_context io_;
};

TEST_F(DiscoveryLanTest, TwoServicesFindEachOtherByTheBeaconAlone) {
  find_each_other({.multicast = false}, {.multicast = false});
}

TEST_F(DiscoveryLanTest, TwoServicesFindEachOtherByMdnsAlone) {
  find_each_other({.udp_port = 47820}, {.udp_port = 47830});
}

TEST_F(DiscoveryLanTest, AGoodbyeAtShutdownTakesTheDeviceOfflineAtOnce) {
  Host& a = add("alpha", 1);
  Host& b = add("bravo", 2);
  start(a);
  start(b);
  wait_online(a, b, true);
  stop(b);
  api::PeerInfo gone = wait_for_peer(a, b.id, [](const api::PeerInfo& p) { return !p.online; });
  EXPECT_EQ(gone.device_name, "bravo");
  EXPECT_EQ(gone.host, b.address);
  // Found again when it comes back.
  start(b);
  wait_online(a, b, true);
}

TEST_F(DiscoveryLanTest, ForgedBeaconsFromAnotherHostLeaveALiveSessionAlone) {
  Host& a = add("alpha", 1);
  Host& b = add("bravo", 2);
  Host& mallory = add("mallory", 3);
  start(a);
  start(b);
  wait_online(a, b, true);
  wait_online(b, a, true);

  // From mallory's own address: a sighting in bravo's name, then bravo's goodbye; then a
  // device of mallory's own, whose listing says that alpha has taken the two before it.
  node::Announcement forged;
  forged.id = b.id;
  forged.name = "bravo";
  forged.tech = "bravo";
  forged.port = 47821;
  node::Announcement sentinel = forged;
  sentinel.id = "mallorymallorymallorymallo";
  sentinel.name = "sentinel";
  std::optional<std::string> failed = send_beacons(
      mallory, a,
      {discovery::write_beacon(forged, false, false), discovery::write_beacon(forged, false, true),
       discovery::write_beacon(sentinel, false, false)});
  ASSERT_FALSE(failed) << *failed;
  std::vector<api::PeerInfo> peers =
      wait_for_peers(a, "mallory's sentinel", [&](const std::vector<api::PeerInfo>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const api::PeerInfo& p) { return p.id == sentinel.id; });
      });
  auto bravo = std::find_if(peers.begin(), peers.end(),
                            [&](const api::PeerInfo& p) { return p.id == b.id; });
  ASSERT_NE(bravo, peers.end());
  EXPECT_TRUE(bravo->online) << "a forged goodbye ended bravo's session";
  EXPECT_EQ(bravo->host, b.address);
  chat(a, b);
}

// Beacon targets reach devices on another subnet, which broadcasts and mDNS do not: two
// devices that name each other there, and nowhere else, meet through the router at first
// contact and chat. Another host of that subnet, which nobody named, is not taken from its
// beacons.
TEST_F(DiscoveryLanTest, DevicesOnTwoSubnetsThatNameEachOtherAsBeaconTargetsMeet) {
  lan_->add_subnet(1);
  auto [a, b] = find_each_other({.beacon_targets = {"10.77.1.2:47820"}},
                                {.subnet = 1, .beacon_targets = {"10.77.0.1:47820"}});
  Host& charlie = add("charlie", 3, {.subnet = 1});  // runs no service: sends beacons only

  // Alpha answers charlie's hello once its beacon task has passed the sighting on; a sighting
  // from bravo's address comes after it, so once alpha lists that one it has weighed charlie's.
  node::Announcement from_charlie;
  from_charlie.id = "charliecharliecharliechar";
  from_charlie.name = "charlie";
  from_charlie.tech = "charlie";
  node::Announcement sentinel = from_charlie;
  sentinel.id = "sentinelsentinelsentinels";
  sentinel.name = "sentinel";
  std::optional<std::string> failed =
      send_beacons(charlie, a, {discovery::write_beacon(from_charlie, true, false)}, true);
  ASSERT_FALSE(failed) << *failed;
  failed = send_beacons(b, a, {discovery::write_beacon(sentinel, false, false)});
  ASSERT_FALSE(failed) << *failed;
  std::vector<api::PeerInfo> peers = wait_for_peers(
      a, "the sentinel from bravo's address", [&](const std::vector<api::PeerInfo>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const api::PeerInfo& p) { return p.id == sentinel.id; });
      });
  EXPECT_TRUE(std::none_of(peers.begin(), peers.end(), [&](const api::PeerInfo& p) {
    return p.id == from_charlie.id;
  })) << "a device was taken from an address off the link that nobody named";
}

TEST_F(DiscoveryLanTest, ZeroconfListsOurServiceWithItsPropertiesAndSeesItGo) {
  Host& a = add("alpha", 1);
  Host& watcher = add("watcher", 2);
  std::unique_ptr<NetnsProcess> browser = zeroconf(watcher, {"browse", "_parcelwick2._tcp.local."});
  start(a);
  const std::string name = "alpha-" + a.id.substr(0, 8) + "._parcelwick2._tcp.local.";
  std::optional<std::string> added = browser->wait_for_line(
      [&](const std::string& line) {
        return line.find("\"added\"") != std::string::npos && line.find(name) != std::string::npos;
      },
      kZeroconfLimit);
  ASSERT_TRUE(added) << "zeroconf never listed " << name << "\n" << zeroconf_log();
  Result<json::Value> seen = json::parse(*added);
  ASSERT_TRUE(seen.ok()) << *added;
  EXPECT_EQ(seen->find("port")->as_unsigned(), 47821u);
  const json::Value::Array& addresses = seen->find("addresses")->as_array();
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].as_string(), a.address);
  const json::Value* properties = seen->find("properties");
  ASSERT_TRUE(properties != nullptr && properties->is_object());
  std::map<std::string, std::string> txt;
  for (const json::Member& m : properties->as_object()) txt[m.key] = m.value.as_string();
  EXPECT_EQ(txt, (std::map<std::string, std::string>{{"id", a.id},
                                                     {"dn", "alpha"},
                                                     {"tech", "alpha"},
                                                     {"os", "linux"},
                                                     {"dev", "computer"},
                                                     {"ver", "2.0.0-alpha.8"},
                                                     {"proto", "2"}}));

  // A new display name is announced again under the same instance name.
  api::ConfigPatch renamed;
  renamed.display_name = "Alpha renamed";
  Result<api::Reply> changed =
      testing::run(io_, ipc::service_request(a.link->client, R{R::UpdateConfig{renamed}}));
  ASSERT_TRUE(changed.ok()) << changed.status().to_string();
  EXPECT_TRUE(browser->wait_for_line(
      [&](const std::string& line) {
        return line.find(name) != std::string::npos &&
               line.find("\"dn\": \"Alpha renamed\"") != std::string::npos;
      },
      kZeroconfLimit))
      << "zeroconf never saw the new name\n"
      << zeroconf_log();

  stop(a);
  EXPECT_TRUE(browser->wait_for_line(
      [&](const std::string& line) {
        return line.find("\"removed\"") != std::string::npos &&
               line.find(name) != std::string::npos;
      },
      kZeroconfLimit))
      << "zeroconf never saw the goodbye\n"
      << zeroconf_log();
}

TEST_F(DiscoveryLanTest, OurBrowserReportsAServiceZeroconfRegistersAsADevice) {
  Host& a = add("alpha", 1);
  Host& phone = add("phone", 2);
  const std::string id = "zzphonezzphonezzphonezzpho";
  std::unique_ptr<NetnsProcess> registered = zeroconf(
      phone, {"register", "_parcelwick2._tcp.local.", "phone-zzphonez", "47999", "id=" + id,
              "dn=Ann's phone", "tech=ann", "os=android", "dev=phone", "ver=2.0.0", "proto=2"});
  ASSERT_TRUE(registered->wait_for_line(
      [](const std::string& line) { return line.find("\"registered\"") != std::string::npos; },
      kZeroconfLimit))
      << zeroconf_log();
  start(a);
  api::PeerInfo p = wait_for_peer(a, id, [](const api::PeerInfo&) { return true; });
  EXPECT_EQ(p.device_name, "Ann's phone");
  EXPECT_EQ(p.tech, "ann");
  EXPECT_EQ(p.os, "android");
  EXPECT_EQ(p.kind, wire::DeviceKind::kPhone);
  EXPECT_EQ(p.host, phone.address);
  EXPECT_EQ(p.port, 47999);
  EXPECT_FALSE(p.online) << "nothing listens there";
}

}  // namespace
}  // namespace vq::service
