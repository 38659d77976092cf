/*
 * Finds per-user locations on POSIX systems: the data directory, the home, configuration and
 * download folders, and the host name. Environment variables are read first, with env() treating
 * empty values as unset and xdg_base() dropping relative XDG values; the password database is the
 * last source for the home folder. download_dir() chains home_dir(), config_home(), read_file()
 * and user_dir_from(), whose line parser uses quoted_value(). No function creates anything or
 * keeps state between calls.
 */
#include "core/platform/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/utf8.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

// user-dirs.dirs is a handful of lines; anything far larger is not one.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

// The value of an environment variable when it is set and not empty.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, so PARCELWICK_DIR="" falls through to XDG_DATA_HOME just as an
  // unset one does.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// An XDG base folder from the environment; the XDG rules ignore relative values.
std::optional<fs::path> xdg_base(const char* name) {
  std::optional<std::string> value = env(name);
  if (!value || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

// The text between the quotes of `rest` (which starts at the opening quote), escapes removed.
std::optional<std::string> quoted_value(std::string_view rest) {
  if (rest.empty() || rest[0] != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '"') return value;
    // A backslash takes the next character literally, so \" becomes a quote inside the value; a
    // backslash that is the last character is kept as itself.
    if (c == '\\' && i + 1 < rest.size()) c = rest[++i];
    value += c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (std::optional<std::string> home = env("HOME")) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the limit is indeterminate; 16384 bytes are then used for the entry's
  // strings.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // found stays null when the user has no entry, which getpwuid_r does not report as an error.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      pw.pw_dir == nullptr || *pw.pw_dir == '\0') {
    return std::nullopt;
  }
  return fs::path(pw.pw_dir);
}

fs::path default_data_dir() {
  if (std::optional<std::string> dir = env("PARCELWICK_DIR")) return fs::path(*dir);
  if (std::optional<fs::path> data = xdg_base("XDG_DATA_HOME")) {
    return *data / "Parcelwick" / "v2";
  }
  if (std::optional<fs::path> home = home_dir()) {
    return *home / ".local" / "share" / "Parcelwick" / "v2";
  }
  return fs::path(".parcelwick") / "v2";
}

std::optional<std::string> user_dir_from(std::string_view text, std::string_view key,
                                         std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    // find_first_not_of gives npos on a blank line; the min clamps it to the size, leaving an
    // empty line.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    // Requiring "=" right after the key skips longer keys: XDG_DOWNLOAD_DIRX="/other" does not
    // match XDG_DOWNLOAD_DIR.
    if (!line.starts_with(key) || line.substr(key.size(), 1) != "=") continue;
    std::optional<std::string> value = quoted_value(line.substr(key.size() + 1));
    if (!value) continue;
    // Only a whole "$HOME" word is replaced: "$HOME/Downloads" with home "/home/ann" gives
    // "/home/ann/Downloads", while "$HOMEX/x" stays and is then dropped as not absolute.
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      value->replace(0, 5, home);
    }
    // Each absolute value overwrites the previous one, so the last wins; a later relative value
    // leaves the earlier one in place.
    if (value->starts_with('/')) found = std::move(value);
  }
  return found;
}

std::optional<fs::path> config_home() {
  if (std::optional<fs::path> config = xdg_base("XDG_CONFIG_HOME")) return config;
  std::optional<fs::path> home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<fs::path> download_dir() {
  std::optional<fs::path> home = home_dir();
  if (!home) return std::nullopt;
  fs::path config = config_home().value_or(*home / ".config");
  // Any read failure, a missing file or one over kMaxUserDirsBytes, falls back to ~/Downloads
  // below.
  Result<std::string> text = read_file(config / "user-dirs.dirs", kMaxUserDirsBytes);
  if (text.ok()) {
    if (std::optional<std::string> dir = user_dir_from(*text, "XDG_DOWNLOAD_DIR", home->native())) {
      return fs::path(*dir);
    }
  }
  return *home / "Downloads";
}

Result<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The buffer is zero-filled and one byte is held back, so buf stays terminated even when the
  // name fills the rest.
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    return Status::os(errno).wrap("could not read the host name");
  }
  return utf8_lossy(buf);
}

}  // namespace vq::platform
