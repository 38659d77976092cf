// State: the read marks and the remembered devices, as "state.json" holds them.
//
// "state.json" is one object in the pretty layout:
//
//   {
//     "last_read": {
//       "everyone": 1709800000000
//     },
//     "peers_seen": {
//       "mfrggzdfmztwq2lknnwg23tpoa": {
//         "name": "Ann's phone",
//         "tech": "anns_phone",
//         "os": "android",
//         "kind": "phone",
//         "ver": "2.0.0",
//         "host": "192.168.1.20",
//         "port": 47821,
//         "last_seen": 1709800000000,
//         "alias": "Ann",
//         "pinned": true
//       }
//     }
//   }
//
// A remembered device always carries its first eight members; `alias`, `pinned`, `blocked`,
// `files` and `new` are written only when they differ from their defaults (empty, false, false,
// "follow_settings", false). `new` marks a device the user has not acted towards yet, which
// stays bounded among the others of its kind after a restart; a reader that does not know the
// key takes the device as one the user keeps, which loses nothing. On reading, a missing
// `last_read` or `peers_seen` is an empty map, a map key given twice keeps its later value, and a
// record key given twice refuses the text.
#ifndef VQ_CORE_STORAGE_STATE_H_
#define VQ_CORE_STORAGE_STATE_H_

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/wire/device_kind.h"

namespace vq::storage {

// How incoming files from one device are handled.
enum class FilesPolicy : std::uint8_t { kFollowSettings, kAlwaysAccept, kAlwaysAsk };
inline constexpr std::array<std::string_view, 3> kFilesPolicyWords = {
    "follow_settings", "always_accept", "always_ask"};
constexpr std::span<const std::string_view> enum_words(FilesPolicy) { return kFilesPolicyWords; }

// What the user's acts have made of a device (core/node/standing.h).
enum class Standing : std::uint8_t {
  kSaved,     // the user acted towards it, or "state.json" holds it without "new"
  kNew,       // it greeted with a key, and the user has not acted towards it: "new": true
  kSighting,  // discovery announced it and it never greeted: no key, and never written
  kUnknown,   // no record holds it; never the standing of a record
};

// One remembered device: what it last told us, and the user's own choices for it.
struct SeenPeer {
  std::string name;
  std::string tech;
  std::string os;
  wire::DeviceKind kind = wire::DeviceKind::kComputer;
  std::string ver;
  std::string host;            // last known IP address, as text
  std::uint16_t port = 0;      // last known TCP port; 0 when unknown
  std::int64_t last_seen = 0;  // milliseconds since the Unix epoch
  std::string alias;           // empty: none
  bool pinned = false;
  bool blocked = false;
  FilesPolicy files = FilesPolicy::kFollowSettings;
  Standing standing = Standing::kSaved;

  bool operator==(const SeenPeer&) const = default;
};

struct State {
  // Conversation id ("everyone" or a device id) to the time, in milliseconds since the Unix
  // epoch, at which the user last read it.
  std::map<std::string, std::int64_t> last_read;
  // Device id to the remembered device.
  std::map<std::string, SeenPeer> peers_seen;

  bool operator==(const State&) const = default;
};

// The members of State in declared order (json/record.h); both maps may be absent.
template <class Fields>
void members(Fields& f, State& s) {
  f.defaulted("last_read", s.last_read).defaulted("peers_seen", s.peers_seen);
}

// `name`, `tech`, `os`, `ver`, `host`, `port` and `last_seen` are required; the array form
// may leave trailing defaulted values off.
Status read(const json::Value& v, SeenPeer& out);
void write(json::Writer& w, const SeenPeer& p);
Status read(const json::Value& v, State& out);
void write(json::Writer& w, const State& s);

// The text of "state.json": `s` in the pretty layout, no line break at the end.
std::string state_text(const State& s);
// The State held by the text of "state.json". Any refusal anywhere gives an empty State:
// a bad file costs the read marks and remembered devices, never the start.
State read_state_text(std::string_view text);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_STATE_H_
