/*
 * Manages the login autostart entry: autostart_file places it under the configuration folder,
 * autostart_entry builds its text, set_autostart writes it through a temporary file or unlinks it,
 * and autostart_enabled checks it is a regular file, then parses it with keys_of. Every call looks
 * the path up again; nothing is kept between calls.
 */
#include "cli/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/platform/desktop_entry.h"
#include "core/platform/dirs.h"
#include "core/platform/files.h"

namespace vq::cli {
namespace {

namespace fs = std::filesystem;

// An autostart entry is a few lines; anything far larger is not ours to read.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// The keys of the "[Desktop Entry]" group that decide whether the entry runs.
struct EntryKeys {
  // group turns true once any "[Desktop Entry]" header is seen; the other three are taken only
  // from lines inside such a group.
  bool group = false;
  bool exec = false;
  bool hidden = false;
  bool gnome_disabled = false;
};

// Strips spaces only, not tabs. For an all-space string the first step clamps npos to size and
// empties it, then find_last_not_of gives npos, npos + 1 wraps to 0, and nothing more is removed.
std::string_view trim_spaces(std::string_view s) {
  s.remove_prefix(std::min(s.find_first_not_of(' '), s.size()));
  s.remove_suffix(s.size() - (s.find_last_not_of(' ') + 1));
  return s;
}

// Reads line by line; a key seen twice keeps its last value, so "Hidden=true" then "Hidden=false"
// is not hidden. Example: "Exec = x" gives key "Exec" and value "x", so exec is true.
EntryKeys keys_of(std::string_view text) {
  EntryKeys keys;
  bool in_group = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is taken whole and ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.starts_with('[')) {
      in_group = line == "[Desktop Entry]";
      keys.group = keys.group || in_group;
      continue;
    }
    if (!in_group) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_spaces(line.substr(0, eq));
    std::string_view value = trim_spaces(line.substr(eq + 1));
    if (key == "Exec") keys.exec = !value.empty();
    if (key == "Hidden") keys.hidden = value == "true";
    if (key == "X-GNOME-Autostart-enabled") keys.gnome_disabled = value == "false";
  }
  return keys;
}

}  // namespace

std::optional<fs::path> autostart_file() {
  std::optional<fs::path> config = platform::config_home();
  if (!config) return std::nullopt;
  return *config / "autostart" / "parcelwick.desktop";
}

Result<std::string> autostart_entry(const fs::path& service) {
  Result<std::string> exec = platform::desktop_exec_value(service.native());
  if (!exec.ok()) return exec.status();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Parcelwick\n"
         "Comment=Chat and files between your devices, in the background\n"
         "Exec=" +
         *exec +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n";
}

bool autostart_enabled() {
  std::optional<fs::path> file = autostart_file();
  struct stat st {};
  // A directory or other non-regular file at the path counts as off before any read.
  if (!file || ::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Result<std::string> text = platform::read_file(*file, kMaxEntryBytes);
  if (!text.ok()) return false;
  EntryKeys keys = keys_of(*text);
  return keys.group && keys.exec && !keys.hidden && !keys.gnome_disabled;
}

Status set_autostart(bool on, const fs::path& service) {
  std::optional<fs::path> file = autostart_file();
  if (!file) return Status::error("no configuration folder for the autostart entry");
  if (!on) {
    // ENOENT is accepted, so turning off an entry that is missing, or whose folders are missing,
    // succeeds.
    if (::unlink(file->c_str()) != 0 && errno != ENOENT) {
      return platform::os_error(errno, "remove", *file);
    }
    return Status();
  }
  Result<std::string> entry = autostart_entry(service);
  if (!entry.ok()) return entry.status();
  // The entry text is built before any folder is made, so a path desktop_exec_value rejects leaves
  // nothing on disk; the folders get mode 0700.
  VQ_TRY(platform::create_directories(file->parent_path(), 0700));
  fs::path temp = *file;
  // The temporary file sits beside the entry and carries the process id, so two processes writing
  // at once do not share one.
  temp += ".tmp-" + std::to_string(::getpid());
  return platform::replace_file(*file, temp, *entry);
}

}  // namespace vq::cli
