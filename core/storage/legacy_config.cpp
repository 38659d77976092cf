/*
 * Reads an older settings text into V1 and copies its usable values into a Config. read_v1_text
 * checks only the JSON shape, with every member optional. migrate_v1 keeps the Config's own value
 * wherever the old one is absent, blank or invalid. The manual peers are the exception: they are
 * always replaced.
 */
#include "core/storage/legacy_config.h"

#include "core/json/parse.h"
#include "core/json/read.h"
#include "core/storage/host_port.h"
#include "core/storage/technical_name.h"
#include "core/storage/unicode.h"

namespace vq::storage {

Result<V1> read_v1_text(std::string_view text) {
  // A parse error or a member of the wrong type is returned as the failure, with nothing migrated.
  VQ_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  V1 legacy;
  VQ_TRY(json::RecordReader("struct V1")
             .optional("displayName", legacy.display_name)
             .optional("technicalName", legacy.technical_name)
             .optional("downloadDir", legacy.download_dir)
             .optional("autoAccept", legacy.auto_accept)
             .optional("playSounds", legacy.play_sounds)
             .optional("showNotifications", legacy.show_notifications)
             .optional("manualPeers", legacy.manual_peers)
             .read(v));
  return legacy;
}

void migrate_v1(const V1& legacy, Config& config) {
  // A missing or blank name leaves the Config's current name in place.
  if (legacy.display_name && !is_blank(*legacy.display_name)) {
    config.display_name = *legacy.display_name;
  }
  // A technical name that fails validation is dropped, and the current one stays.
  if (legacy.technical_name && is_valid_technical_name(*legacy.technical_name)) {
    config.technical_name = *legacy.technical_name;
  }
  if (legacy.download_dir && !is_blank(*legacy.download_dir)) {
    config.download_dir = *legacy.download_dir;
  }
  if (legacy.auto_accept) config.auto_accept = *legacy.auto_accept;
  if (legacy.play_sounds) config.play_sounds = *legacy.play_sounds;
  if (legacy.show_notifications) config.show_notifications = *legacy.show_notifications;
  // Cleared even when the old file has no list, so the result holds only migrated peers.
  config.manual_peers.clear();
  for (const std::string& entry : legacy.manual_peers.value_or(std::vector<std::string>())) {
    // Only the host carries over: a port written there is dropped.
    if (std::optional<HostPort> hp = parse_host_port(entry, 1)) {
      config.manual_peers.push_back(std::move(hp->host));
    }
  }
}

}  // namespace vq::storage
