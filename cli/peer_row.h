// The device row of `vq peers`: marker, label, technical name, kind, host and fingerprint,
// each but the first and last padded to its width in characters:
//
//   ● Ann (Ann's phone) 📌         anns_phone           phone    192.168.1.20    mfrg-gzdf-mztw
//
// Marker: "⊘" blocked, else "●" online, else "○". Every text of the device is made
// terminal-safe before it is padded.
//
// Pure; any thread.
#ifndef VQ_CLI_PEER_ROW_H_
#define VQ_CLI_PEER_ROW_H_

#include <string>

#include "core/api/peer_info.h"

namespace vq::cli {

// The row of `peer`, with its line break.
std::string peer_row(const api::PeerInfo& peer);

// How a device is labelled on screen: "Kitchen (DESKTOP-7)" for an alias beside a different
// device name, else the name alone.
std::string device_label(const api::PeerInfo& peer);

}  // namespace vq::cli

#endif  // VQ_CLI_PEER_ROW_H_
