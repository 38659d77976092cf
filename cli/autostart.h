// Start at login: an XDG autostart entry, the file "parcelwick.desktop" in the autostart
// folder of the user's configuration folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart), which desktop sessions run at login:
//
//   [Desktop Entry]
//   Type=Application
//   Name=Parcelwick
//   Comment=Chat and files between your devices, in the background
//   Exec="/opt/parcelwick/parcelwick-service"
//   Terminal=false
//   NoDisplay=true
//
// The Exec value is the service's path quoted and escaped by the Desktop Entry rules
// (platform/desktop_entry.h), so nothing in the path can change what runs at login.
//
// Blocking; the main thread of vq.
#ifndef VQ_CLI_AUTOSTART_H_
#define VQ_CLI_AUTOSTART_H_

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace vq::cli {

// The entry's path; nothing when there is no configuration folder to hold it.
std::optional<std::filesystem::path> autostart_file();

// The whole text of the entry that starts `service`. Fails as platform::desktop_exec_value.
Result<std::string> autostart_entry(const std::filesystem::path& service);

// Whether the service starts at login: the entry is a regular file holding a "[Desktop
// Entry]" group with an Exec key, and the desktop has not been told to skip it ("Hidden=true"
// or "X-GNOME-Autostart-enabled=false"). Any error reading it gives false.
bool autostart_enabled();

// On: writes the entry for `service` (whole, then moved over an older one), creating the
// folders it needs. Off: removes the entry; one that is not there is no error (`service` is
// not used). Fails with "no configuration folder for the autostart entry" without a home
// folder, the path's error, or the system's error of writing or removing the file.
Status set_autostart(bool on, const std::filesystem::path& service);

}  // namespace vq::cli

#endif  // VQ_CLI_AUTOSTART_H_
