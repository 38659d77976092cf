// Feeds the mDNS responder and browser, as the mDNS thread runs them, whole packets from a
// script: each arrives on one of two interfaces, from an address on its link, off it or its
// own, from port 5353 or another, to the group or to this host alone, and is followed by a
// pause through which the timers run. The responder publishes a service and the browser
// browses its type; every input starts from a copy of one state made once, the service
// announced and the browser asking once an hour, as on a device that has run for a while (a
// conflict still sends the service back to probing). Whatever arrives, every packet sent decodes
// and fits one Ethernet frame and goes out on a served interface, unicast only to an address on
// that interface's link; the browser keeps its cache within its bound, resolves an instance only to
// addresses on a link it serves, reports removed only an instance it reported resolved, and two
// hours after the last packet holds no record and no instance (so none outlived the longest TTL
// it takes); the responder has then nothing left to send; and the timers move on.
//
// A packet of the script: a byte of where it comes from (bit 0 the interface, bits 1-2 the
// source, bit 3 the port, bit 4 to the group), a byte of the pause after it (below 128 that
// many times 10 ms, else that many less 128 minutes), a 16-bit length and the packet.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/discovery/dns_message.h"
#include "core/discovery/mdns.h"
#include "core/discovery/on_link.h"

namespace {

using namespace std::chrono_literals;
using vq::discovery::Instant;
using vq::discovery::Ipv4Address;
using vq::discovery::MdnsInterface;

// Wake-ups within one pause beyond which the timers are taken not to move on: the largest
// cache refreshing each record four times, and every query and announcement besides, need
// far fewer.
constexpr int kMaxWakeupsPerPause = 100'000;

const std::vector<MdnsInterface>& interfaces() {
  static const std::vector<MdnsInterface> list = {
      {1, "eth0", {{192, 168, 1, 10}}, {{{192, 168, 1, 10}, 24}}},
      {2, "wlan0", {{10, 0, 0, 5}}, {{{10, 0, 0, 5}, 16}}},
  };
  return list;
}

const MdnsInterface* served(int index) {
  for (const MdnsInterface& itf : interfaces()) {
    if (itf.index == index) return &itf;
  }
  return nullptr;
}

// The source of a packet on `itf` as bits 1-2 of `how` choose it.
Ipv4Address source(const MdnsInterface& itf, std::uint8_t how) {
  switch ((how >> 1) & 3) {
    case 0:  // another host of the link
      return itf.index == 1 ? Ipv4Address{192, 168, 1, 99} : Ipv4Address{10, 0, 7, 7};
    case 1:  // yet another
      return itf.index == 1 ? Ipv4Address{192, 168, 1, 20} : Ipv4Address{10, 0, 200, 1};
    case 2:  // off the link
      return {203, 0, 113, 9};
    default:  // this host itself
      return itf.addresses.front();
  }
}

struct Checker {
  std::set<std::string> resolved;

  void packets(vq::discovery::Mdns& mdns) {
    for (const vq::discovery::OutgoingPacket& p : mdns.take_packets()) {
      const MdnsInterface* itf = served(p.interface);
      if (itf == nullptr || p.bytes.size() > vq::discovery::kMdnsPacketLimit) std::abort();
      if (!vq::discovery::decode_message(p.bytes).ok()) std::abort();
      if (p.unicast && !vq::discovery::is_on_link(p.unicast->address, itf->subnets)) std::abort();
    }
  }

  void events(vq::discovery::MdnsBrowser& browser) {
    if (browser.cached_records() > vq::discovery::kMaxCachedRecords) std::abort();
    for (const vq::discovery::BrowseEvent& e : browser.take_events()) {
      if (const auto* r = std::get_if<vq::discovery::BrowseEvent::Resolved>(&e.value)) {
        if (r->addresses.empty()) std::abort();
        for (const Ipv4Address& a : r->addresses) {
          bool on_a_link = false;
          for (const MdnsInterface& itf : interfaces()) {
            on_a_link = on_a_link || vq::discovery::is_on_link(a, itf.subnets);
          }
          if (!on_a_link) std::abort();
        }
        resolved.insert(r->full_name);
        if (resolved.size() > vq::discovery::kMaxInstances) std::abort();
      } else {
        const auto& removed = std::get<vq::discovery::BrowseEvent::Removed>(e.value);
        if (resolved.erase(removed.full_name) != 1) std::abort();
      }
    }
  }

  // Runs the timers from `now` through `until`, checking what they make.
  void run(vq::discovery::Mdns& mdns, Instant& now, Instant until) {
    for (int wakeups = 0;; ++wakeups) {
      packets(mdns);
      events(mdns.browser());
      std::optional<Instant> next = mdns.next_wakeup();
      if (!next || *next > until) break;
      if (wakeups == kMaxWakeupsPerPause) std::abort();
      now = std::max(now, *next);
      mdns.on_timer(now);
    }
    now = until;
  }
};

vq::discovery::ServiceRecord office_pc() {
  return *vq::discovery::make_service_record(
      "_parcelwick2._tcp.local.", "office_pc-mz4q7d2a", "vq-mz4q7d2aaaaaaaaaaaaaaaaaaa.local.",
      47821, {{"id", "mz4q7d2aaaaaaaaaaaaaaaaaaa"}, {"proto", "2"}});
}

// Where each input starts: the service announced on both interfaces and the browser's queries
// an hour apart, at `at`. Probing, announcing and the browser's first queries, which are most of
// what an input would cost, are run through once.
struct Start {
  Instant at = Instant{} + 1h;
  vq::discovery::Mdns mdns{1};

  Start() {
    mdns.set_interfaces(at, interfaces());
    if (!mdns.responder().add(at, office_pc()).ok()) std::abort();
    mdns.browser().browse(at, *vq::discovery::name_from_text("_parcelwick2._tcp.local."));
    // The gaps between queries double from a second up to an hour within 69 minutes.
    Checker checker;
    checker.run(mdns, at, at + 2h);
    if (mdns.responder().next_wakeup()) std::abort();  // announced: nothing more to send
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Start start;
  std::span<const std::uint8_t> in(data, size);
  Instant now = start.at;
  vq::discovery::Mdns mdns = start.mdns;
  Checker checker;

  while (in.size() >= 4) {
    const std::uint8_t how = in[0];
    const std::uint8_t pause = in[1];
    const std::size_t length = std::min<std::size_t>(in[2] << 8 | in[3], in.size() - 4);
    std::span<const std::uint8_t> packet = in.subspan(4, length);
    in = in.subspan(4 + length);

    const MdnsInterface& itf = interfaces()[how & 1];
    vq::discovery::Received from{
        itf.index,
        {source(itf, how), static_cast<std::uint16_t>(how & 8 ? 5353 : 40000)},
        (how & 16) != 0};
    mdns.on_datagram(now, from, packet);
    const auto wait = pause < 128 ? std::chrono::milliseconds(10) * pause
                                  : std::chrono::milliseconds(std::chrono::minutes(pause - 128));
    checker.run(mdns, now, now + wait);
  }
  // Two hours on, every record a packet brought has run out, whatever TTL it came with, and
  // with it every instance; and the responder has settled, its service announced again under
  // whatever name conflicts left it.
  checker.run(mdns, now, now + 2h);
  if (!checker.resolved.empty()) std::abort();
  if (mdns.browser().cached_records() != 0 || mdns.browser().instances() != 0) std::abort();
  if (mdns.responder().next_wakeup()) std::abort();
  return 0;
}
