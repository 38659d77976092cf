/*
 * Checks device_label's alias rule and peer_row's exact row text against ann(), a fixed offline
 * device varied in status, kind, pin and text length, then feeds peer_row texts full of escape and
 * control bytes.
 */
#include "cli/peer_row.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::cli {
namespace {

// Name and device name match, so the label is the name alone; the cases table expects the offline
// marker for it unchanged.
api::PeerInfo ann() {
  api::PeerInfo p;
  p.id = "mfrggzdfmztwq2lknnwg23tpob";
  p.name = "Ann";
  p.device_name = "Ann";
  p.tech = "anns_pc";
  p.os = "windows";
  p.host = "192.168.1.20";
  return p;
}

TEST(DeviceLabel, ShowsTheDeviceNameBesideADifferentAlias) {
  api::PeerInfo p;
  p.name = "Kitchen";
  p.device_name = "DESKTOP-7";
  EXPECT_EQ(device_label(p), "Kitchen (DESKTOP-7)");
  p.device_name = "Kitchen";
  EXPECT_EQ(device_label(p), "Kitchen");
  p.device_name = "";
  EXPECT_EQ(device_label(p), "Kitchen");
  // An empty device name returns the name, so an empty name gives an empty label, not bare
  // parentheses.
  p.name = "";
  EXPECT_EQ(device_label(p), "");
}

TEST(PeerRow, Table) {
  api::PeerInfo online = ann();
  online.online = true;
  // Copied from the online device, so this case shows blocked taking the marker over online.
  api::PeerInfo blocked_online = online;
  blocked_online.blocked = true;
  api::PeerInfo phone = ann();
  phone.kind = wire::DeviceKind::kPhone;
  phone.os = "android";
  phone.name = "Kitchen";  // an alias beside another device name
  api::PeerInfo pinned = ann();
  pinned.name = pinned.device_name = std::string(23, 'x');
  pinned.pinned = true;
  api::PeerInfo long_tech = ann();
  // One character past the 20-wide column: the text stays whole and only the single separating
  // space follows it.
  long_tech.tech = std::string(21, 't');

  struct Case {
    api::PeerInfo peer;
    std::string row;
  };
  const Case cases[] = {
      {ann(),
       "\xE2\x97\x8B Ann                      anns_pc              windows  192.168.1.20    "
       "mfrg-gzdf-mztw\n"},
      {online,
       "\xE2\x97\x8F Ann                      anns_pc              windows  192.168.1.20    "
       "mfrg-gzdf-mztw\n"},
      {blocked_online,
       "\xE2\x8A\x98 Ann                      anns_pc              windows  192.168.1.20    "
       "mfrg-gzdf-mztw\n"},
      {phone,
       "\xE2\x97\x8B Kitchen (Ann)            anns_pc              phone    192.168.1.20    "
       "mfrg-gzdf-mztw\n"},
      // 23 characters, a space and the pushpin make 25: the rest moves one to the right.
      {pinned,
       "\xE2\x97\x8B xxxxxxxxxxxxxxxxxxxxxxx \xF0\x9F\x93\x8C anns_pc              windows  "
       "192.168.1.20    mfrg-gzdf-mztw\n"},
      {long_tech,
       "\xE2\x97\x8B Ann                      ttttttttttttttttttttt windows  192.168.1.20    "
       "mfrg-gzdf-mztw\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(peer_row(c.peer), c.row);
}

// Names, system and host come from the device itself.
TEST(PeerRow, ForeignTextsCannotControlTheTerminal) {
  api::PeerInfo p = ann();
  p.name = p.device_name = "Ann\x1b[2J";
  p.tech = "t\x1b]0;x\x07";
  p.os = "os\r";
  p.host = "h\n";
  // The id goes through fingerprint_of before terminal_safe, so its escapes must not reach the row
  // either.
  p.id = "\x1b\x1b\x1b\x1b";
  std::string row = peer_row(p);
  EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
  EXPECT_EQ(row.find('\x07'), std::string::npos);
  EXPECT_EQ(row.find('\r'), std::string::npos);
  // The host's line feed must be gone, leaving the row's own ending as its only one.
  EXPECT_EQ(row.find('\n'), row.size() - 1);
}

}  // namespace
}  // namespace vq::cli
