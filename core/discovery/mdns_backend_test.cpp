/*
 * Tests the backend against a fake responder that logs each command it accepts. It covers the
 * record's names and seven TXT properties, and registering again under the same full name after a
 * rename. It also covers the refusal of an oversized record or a stopped responder, and shutdown's
 * order of withdrawing before exit, with and without a registration.
 */
#include "core/discovery/mdns_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/discovery/txt_properties.h"

namespace vq::discovery {
namespace {

using namespace std::chrono_literals;

node::Announcement office() {
  node::Announcement a;
  // A 26-byte id; only its first 8 bytes reach the instance name.
  a.id = "mz4q7d2abcdefghijklmnopqrs";
  a.name = "Office PC";
  a.tech = "office_pc";
  a.os = "linux";
  a.ver = "2.0.0-alpha.8";
  a.port = 47821;
  return a;
}

// A responder that notes its commands; answers unregisters only when asked to.
struct FakeResponder : Responder {
  // Shared between the test and the fake that the backend owns, so the test can read and steer it
  // after handing the fake over.
  struct Log {
    std::vector<std::string> commands;
    bool stopped = false;  // refuses every command
    // When false, unregister is logged but its callback never runs, so shutdown's wait runs to its
    // limit.
    bool answers = true;
  };
  explicit FakeResponder(std::shared_ptr<Log> l) : log(std::move(l)) {}
  bool register_service(ServiceRecord record, Done done) override {
    if (log->stopped) return false;
    log->commands.push_back("register " + full_name(record));
    // Answers at once, on the caller's thread.
    done(Status());
    return true;
  }
  bool unregister(std::string key, Done done) override {
    if (log->stopped) return false;
    log->commands.push_back("unregister " + key);
    if (log->answers) done(Status());
    return true;
  }
  bool browse(DnsName, OnEvent, OnEnd) override { return !log->stopped; }
  bool exit(OnEnd done) override {
    if (log->stopped) return false;
    log->commands.push_back("exit");
    done();
    return true;
  }
  std::shared_ptr<Log> log;
};

struct Backend {
  std::shared_ptr<FakeResponder::Log> log = std::make_shared<FakeResponder::Log>();
  // A 20 ms stop limit keeps the test of the unanswered unregister short.
  MdnsBackend mdns{std::make_unique<FakeResponder>(log), 20ms};
};

// tech, a dash, the id's first 8 bytes, then the service type.
const std::string kName = "office_pc-mz4q7d2a._parcelwick2._tcp.local.";

TEST(OwnServiceRecord, NamesTheDeviceAndCarriesSevenProperties) {
  Result<ServiceRecord> r = own_service_record(office());
  ASSERT_TRUE(r.ok()) << r.status().to_string();
  EXPECT_EQ(full_name(*r), kName);
  EXPECT_EQ(name_text(r->host), "vq-mz4q7d2abcdefghijklmnopqrs.local.");
  EXPECT_EQ(r->port, 47821);
  TxtProperties txt = properties_of(r->txt);
  // properties_of reads the record's TXT data back into properties.
  EXPECT_EQ(txt.size(), 7u);
  EXPECT_EQ(find_property(txt, "id"), office().id);
  EXPECT_EQ(find_property(txt, "dn"), "Office PC");
  EXPECT_EQ(find_property(txt, "tech"), "office_pc");
  EXPECT_EQ(find_property(txt, "os"), "linux");
  EXPECT_EQ(find_property(txt, "dev"), "computer");
  EXPECT_EQ(find_property(txt, "ver"), "2.0.0-alpha.8");
  EXPECT_EQ(find_property(txt, "proto"), "2");
  node::Announcement phone = office();
  // The phone kind must map to TXT dev "phone".
  phone.dev = wire::DeviceKind::kPhone;
  phone.id = "abc";  // shorter than eight: the whole id
  Result<ServiceRecord> p = own_service_record(phone);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(find_property(properties_of(p->txt), "dev"), "phone");
  EXPECT_EQ(p->instance, "office_pc-abc");
}

// The instance name holds no display name, so a rename registers under the same full name again,
// withdrawing it first.
TEST(MdnsBackend, RegistersAgainUnderTheSameNameAfterARename) {
  Backend b;
  ASSERT_TRUE(mdns_register(b.mdns, office()).ok());
  node::Announcement renamed = office();
  renamed.name = "Renamed";
  b.mdns.announce(renamed);
  EXPECT_EQ(b.log->commands, (std::vector<std::string>{"register " + kName, "unregister " + kName,
                                                       "register " + kName}));
  EXPECT_EQ(b.mdns.registered_name(), kName);

  node::Announcement not_listening = renamed;
  not_listening.port = 0;
  // announce skips port 0, so neither unregister nor register is sent.
  b.mdns.announce(not_listening);
  EXPECT_EQ(b.log->commands.size(), 3u) << "port 0: the record registered before stays";
}

TEST(MdnsBackend, ARefusedRecordIsReportedAndNotRemembered) {
  Backend b;
  node::Announcement huge = office();
  // A 300-byte display name is over the 255-byte TXT property limit that make_service_record
  // checks.
  huge.name = std::string(300, 'x');
  EXPECT_EQ(mdns_register(b.mdns, huge).to_string(), "TXT property `dn` is longer than 255 bytes");
  EXPECT_FALSE(b.mdns.registered_name());
  // The record fails before any command, so nothing reaches the responder.
  EXPECT_TRUE(b.log->commands.empty());

  // Every command is refused from here on.
  b.log->stopped = true;
  EXPECT_EQ(mdns_register(b.mdns, office()).to_string(), "the mDNS responder has stopped");
  EXPECT_EQ(b.mdns.registered_name(), kName) << "kept, so that shutdown withdraws it";
}

TEST(MdnsBackend, ShutdownWithdrawsTheRecordThenEndsTheResponder) {
  Backend registered;
  ASSERT_TRUE(mdns_register(registered.mdns, office()).ok());
  registered.log->answers = false;  // the wait ends at the limit
  // Returns after the 20 ms limit, though the unregister is never answered.
  registered.mdns.shutdown();
  EXPECT_EQ(registered.log->commands,
            (std::vector<std::string>{"register " + kName, "unregister " + kName, "exit"}));
  EXPECT_FALSE(registered.mdns.registered_name());

  Backend never;
  // With nothing registered, shutdown sends only exit.
  never.mdns.shutdown();
  EXPECT_EQ(never.log->commands, std::vector<std::string>{"exit"});
}

}  // namespace
}  // namespace vq::discovery
