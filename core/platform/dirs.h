// Where things live: the data directory, the home and download folders, the host name.
//
// These read the environment and the user's own files; any thread may call them, but not
// while another thread changes the environment.
#ifndef VQ_CORE_PLATFORM_DIRS_H_
#define VQ_CORE_PLATFORM_DIRS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace vq::platform {

// The data directory: $PARCELWICK_DIR exactly as given when it is set and not empty (a
// relative value stays relative, nothing is appended); else $XDG_DATA_HOME/Parcelwick/v2 when
// that is an absolute path; else ~/.local/share/Parcelwick/v2; else, with no home folder to
// be found, the relative path .parcelwick/v2. Creates nothing; never fails.
std::filesystem::path default_data_dir();

// The user's home folder: $HOME when set and not empty, else the password database's entry
// for this user; nothing when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config; nothing when there is no home folder. Creates nothing.
std::optional<std::filesystem::path> config_home();

// The user's download folder: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (else
// ~/.config/user-dirs.dirs) when it names an absolute path, else ~/Downloads; nothing when
// there is no home folder. Creates nothing.
std::optional<std::filesystem::path> download_dir();

// The value of `key` in the text of a user-dirs.dirs file: the last line of the form
// KEY="value" (blanks before it, comments after a "#" at the start of a line), with backslash
// escapes removed and a leading "$HOME" replaced by `home`. Nothing when no line gives an
// absolute path.
std::optional<std::string> user_dir_from(std::string_view text, std::string_view key,
                                         std::string_view home);

// The computer's host name (gethostname), invalid UTF-8 replaced by U+FFFD.
Result<std::string> host_name();

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_DIRS_H_
