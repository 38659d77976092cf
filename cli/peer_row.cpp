/*
 * Turns one api::PeerInfo into the fixed-column row of the peers listing: marker() picks the
 * status glyph, device_label() joins alias and device name, and peer_row() makes every text from
 * the device terminal-safe before padding it.
 */
#include "cli/peer_row.h"

#include "cli/terminal_text.h"
#include "core/storage/ids.h"

namespace vq::cli {
namespace {

// Widths in characters; a longer text is kept whole and pushes the later columns right, as the
// test with a 21-character technical name shows.
constexpr std::size_t kLabelWidth = 24;
constexpr std::size_t kTechWidth = 20;
constexpr std::size_t kKindWidth = 8;
constexpr std::size_t kHostWidth = 15;

std::string_view marker(const api::PeerInfo& peer) {
  // Blocked is checked before online, so a blocked device never shows the online marker.
  if (peer.blocked) return "\xE2\x8A\x98";  // ⊘
  if (peer.online) return "\xE2\x97\x8F";   // ●
  return "\xE2\x97\x8B";                    // ○
}

}  // namespace

std::string peer_row(const api::PeerInfo& peer) {
  std::string label = terminal_safe(device_label(peer));
  if (peer.pinned) label += " \xF0\x9F\x93\x8C";  // 📌
  std::string kind = peer.kind == wire::DeviceKind::kPhone ? "phone" : terminal_safe(peer.os);
  return std::string(marker(peer)) + " " + pad_right(label, kLabelWidth) + " " +
         pad_right(terminal_safe(peer.tech), kTechWidth) + " " + pad_right(kind, kKindWidth) + " " +
         pad_right(terminal_safe(peer.host), kHostWidth) + " " +
         terminal_safe(storage::fingerprint_of(peer.id)) + "\n";
}

std::string device_label(const api::PeerInfo& peer) {
  if (peer.device_name.empty() || peer.device_name == peer.name) return peer.name;
  return peer.name + " (" + peer.device_name + ")";
}

}  // namespace vq::cli
