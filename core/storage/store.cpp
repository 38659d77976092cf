/*
 * Opens one data directory into a Store and writes its two files back. open creates the folder,
 * then reads "config.json" over the defaults; a refused text is copied aside and a notice is
 * written. On a first start it seeds the names from the given device name, migrates the legacy
 * file, repairs the technical name, reads "state.json" and writes "config.json". save_config and
 * save_state replace a whole file through a sibling whose name carries the process id.
 */
#include "core/storage/store.h"

#include <unistd.h>

#include <string>

#include "core/platform/files.h"
#include "core/storage/config_notice.h"
#include "core/storage/default_config.h"
#include "core/storage/instance_lock.h"
#include "core/storage/legacy_config.h"
#include "core/storage/technical_name.h"
#include "core/storage/unicode.h"

namespace vq::storage {
namespace {

namespace fs = std::filesystem;

// Settings and state files are small; a far larger one is not ours and is ignored.
constexpr std::size_t kMaxRecordFileBytes = 16 * 1024 * 1024;

// "config.json" -> "config.tmp-{pid}": the process id keeps two writers apart.
fs::path temp_sibling(const fs::path& target) {
  fs::path temp = target;
  // replace_extension swaps only the last extension: "state.json" gives "state.tmp-{pid}", but
  // "config.json.rejected" gives "config.json.tmp-{pid}".
  temp.replace_extension("tmp-" + std::to_string(::getpid()));
  return temp;
}

// The folder holding `dir`: nothing for a root; the empty path (the current folder) for a
// single relative name.
std::optional<fs::path> parent_of(fs::path dir) {
  // Example: "/" has no filename and its parent is still "/", so it gives nothing; "v2" has the
  // parent path "", which is the current folder.
  if (!dir.has_filename()) dir = dir.parent_path();  // "a/b/" names the folder "a/b"
  if (!dir.has_filename()) return std::nullopt;
  return dir.parent_path();
}

void migrate_legacy(const fs::path& data_dir, Config& config) {
  std::optional<fs::path> parent = parent_of(data_dir);
  if (!parent) return;
  // Any failure to read, a missing file included, leaves `config` as it is, without a notice.
  Result<std::string> text = platform::read_file(*parent / "config.json", kMaxRecordFileBytes);
  if (!text.ok()) return;
  Result<V1> legacy = read_v1_text(*text);
  // A refused legacy text changes nothing either; migrate_v1 sees only a text that was read
  // without error.
  if (legacy.ok()) migrate_v1(*legacy, config);
}

}  // namespace

Result<Store> Store::open(const fs::path& data_dir, std::optional<std::string_view> device_name) {
  VQ_TRY(create_data_dir(data_dir));
  fs::path config_path = data_dir / "config.json";
  // The check is whether the entry exists, not whether it can be read, so a folder named
  // "config.json" is not a first start.
  bool first_start = !platform::entry_exists(config_path);

  // The config starts at the defaults, and read_config_text fills the file's values in over them.
  Store store{data_dir, default_config(), State(), {}};
  Result<std::string> text = platform::read_file(config_path, kMaxRecordFileBytes);
  if (text.ok()) {
    Result<Config> config = read_config_text(*text, store.config);
    if (config.ok()) {
      store.config = std::move(*config);
    } else {
      // A failed copy does not fail the open; it only changes the wording of the notice.
      fs::path kept = data_dir / "config.json.rejected";
      Status copied = platform::replace_file(kept, temp_sibling(kept), *text);
      store.config_notice =
          refused_config_notice(config.status(), *text, store.config,
                                copied.ok() ? "its text is kept in config.json.rejected"
                                            : "it could not be copied: " + copied.to_string());
    }
  } else if (!first_start) {
    // An existing entry that cannot be read gives a notice with no text to quote.
    store.config_notice =
        refused_config_notice(text.status(), std::nullopt, store.config, "it is left as it is");
  }
  if (first_start) {
    if (device_name && !is_blank(*device_name)) {
      store.config.display_name = std::string(trim_white_space(*device_name));
      store.config.technical_name = technical_name_from(to_lower(store.config.display_name));
    }
    // Migration runs after the device name is set, so a legacy name that is accepted replaces the
    // given one, and one that is refused leaves it in place.
    migrate_legacy(data_dir, store.config);
  }
  // Runs on every start, so a name read from the file is repaired too; for example "my pc" becomes
  // "my_pc", which is saved only on a first start.
  if (!is_valid_technical_name(store.config.technical_name)) {
    store.config.technical_name = technical_name_from(store.config.technical_name);
  }
  Result<std::string> state = platform::read_file(data_dir / "state.json", kMaxRecordFileBytes);
  if (state.ok()) store.state = read_state_text(*state);
  // Only a first start writes the file; if that write fails, the whole open fails even though the
  // settings are already in memory.
  if (first_start) VQ_TRY(save_config(store));
  return store;
}

Status save_config(const Store& store) {
  fs::path target = store.data_dir / "config.json";
  return platform::replace_file(target, temp_sibling(target), config_text(store.config));
}

Status save_state(const Store& store) {
  fs::path target = store.data_dir / "state.json";
  return platform::replace_file(target, temp_sibling(target), state_text(store.state));
}

}  // namespace vq::storage
