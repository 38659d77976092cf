// V1: the settings file of the previous generation of the product, read once to seed the
// settings of a first start. It lies in the parent folder of the data directory, also named
// "config.json", and is never written or removed.
//
//   {"displayName":"Ann's PC","technicalName":"anns_pc","downloadDir":"D:/In",
//    "autoAccept":false,"playSounds":true,"showNotifications":true,
//    "manualPeers":["10.0.0.7:47821","nas.lan"]}
//
// Every member is optional and null counts as absent; the usual reading rules hold otherwise.
#ifndef VQ_CORE_STORAGE_LEGACY_CONFIG_H_
#define VQ_CORE_STORAGE_LEGACY_CONFIG_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/storage/config.h"

namespace vq::storage {

struct V1 {
  std::optional<std::string> display_name;
  std::optional<std::string> technical_name;
  std::optional<std::string> download_dir;
  std::optional<bool> auto_accept;
  std::optional<bool> play_sounds;
  std::optional<bool> show_notifications;
  std::optional<std::vector<std::string>> manual_peers;
};

// Reads the text of a legacy settings file; fails with the JSON reader's error.
Result<V1> read_v1_text(std::string_view text);

// Carries the legacy settings into `config`: a display name or download folder that is not
// blank, a valid technical name and the three switches, each as written; and manual_peers,
// always replaced, by the host of every entry that parse_host_port (default port 1) accepts,
// in order, refused entries skipped. Nothing else changes. Pure.
void migrate_v1(const V1& legacy, Config& config);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_LEGACY_CONFIG_H_
