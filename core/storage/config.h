// Config: the user's settings, as "config.json" holds them and clients receive them.
//
// "config.json" is the record in the pretty layout, members in declared order:
//
//   {
//     "display_name": "office-pc",
//     "technical_name": "office_pc",
//     "download_dir": "/home/ann/Downloads/Parcelwick",
//     "auto_accept": true,
//     "play_sounds": true,
//     "show_notifications": true,
//     "start_at_login": true,
//     "tcp_port": 47821,
//     "udp_port": 47820,
//     "manual_peers": [],
//     "beacon_targets": [
//       "192.168.1.255:47820"
//     ],
//     "photo_format": "automatic",
//     "check_for_updates": true,
//     "chat_style": "slack"
//   }
//
// Every member may be absent on reading and then keeps its default; null is refused
// everywhere, as is a port outside 0 to 65535 or an unknown enumeration word.
#ifndef VQ_CORE_STORAGE_CONFIG_H_
#define VQ_CORE_STORAGE_CONFIG_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace vq::storage {

// Both enumerations travel as their words (json/word_enum.h).
enum class PhotoFormat : std::uint8_t { kAutomatic, kCompatible, kOriginal };
inline constexpr std::array<std::string_view, 3> kPhotoFormatWords = {"automatic", "compatible",
                                                                      "original"};
constexpr std::span<const std::string_view> enum_words(PhotoFormat) { return kPhotoFormatWords; }

enum class ChatStyle : std::uint8_t { kSlack, kIrc };
inline constexpr std::array<std::string_view, 2> kChatStyleWords = {"slack", "irc"};
constexpr std::span<const std::string_view> enum_words(ChatStyle) { return kChatStyleWords; }

inline constexpr std::uint16_t kDefaultTcpPort = 47821;
inline constexpr std::uint16_t kDefaultUdpPort = 47820;

// The member initialisers are the defaults that do not depend on the computer; the names and
// the download folder come from default_config() (default_config.h).
struct Config {
  std::string display_name;
  std::string technical_name;
  std::string download_dir;
  bool auto_accept = true;
  bool play_sounds = true;
  bool show_notifications = true;
  bool start_at_login = true;
  std::uint16_t tcp_port = kDefaultTcpPort;
  std::uint16_t udp_port = kDefaultUdpPort;
  std::vector<std::string> manual_peers;
  std::vector<std::string> beacon_targets;
  PhotoFormat photo_format = PhotoFormat::kAutomatic;
  bool check_for_updates = true;
  ChatStyle chat_style = ChatStyle::kSlack;

  bool operator==(const Config&) const = default;
};

// The members of Config in declared order, all defaulted (json/record.h).
template <class Fields>
void members(Fields& f, Config& c) {
  f.defaulted("display_name", c.display_name)
      .defaulted("technical_name", c.technical_name)
      .defaulted("download_dir", c.download_dir)
      .defaulted("auto_accept", c.auto_accept)
      .defaulted("play_sounds", c.play_sounds)
      .defaulted("show_notifications", c.show_notifications)
      .defaulted("start_at_login", c.start_at_login)
      .defaulted("tcp_port", c.tcp_port)
      .defaulted("udp_port", c.udp_port)
      .defaulted("manual_peers", c.manual_peers)
      .defaulted("beacon_targets", c.beacon_targets)
      .defaulted("photo_format", c.photo_format)
      .defaulted("check_for_updates", c.check_for_updates)
      .defaulted("chat_style", c.chat_style);
}

// Reads a Config from an object (or an array of its values in declared order, trailing ones
// left off). A member that is absent keeps the value `out` holds on entry, so fill `out` with
// the defaults first (usually default_config()). On failure `out` is unchanged.
Status read(const json::Value& v, Config& out);
// Writes every member, in declared order.
void write(json::Writer& w, const Config& c);

// The text of "config.json": `c` in the pretty layout, no line break at the end.
std::string config_text(const Config& c);
// Reads the text of "config.json" over `defaults`. Fails with the JSON reader's error for
// anything the reading rules above refuse.
Result<Config> read_config_text(std::string_view text, const Config& defaults);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_CONFIG_H_
