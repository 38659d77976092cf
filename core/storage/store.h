// Store: the settings and remembered state of one data directory, and their files.
//
// The engine holds one Store behind one lock for its whole life; readers and writers take the
// lock for short steps, and save_config / save_state are called with it held. The Store
// itself has no lock and does no I/O outside the functions below.
#ifndef VQ_CORE_STORAGE_STORE_H_
#define VQ_CORE_STORAGE_STORE_H_

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/storage/config.h"
#include "core/storage/state.h"

namespace vq::storage {

struct Store {
  std::filesystem::path data_dir;
  Config config;
  State state;
  // When "config.json" exists but could not be read or was refused: the notice that says so
  // and why; empty otherwise. The engine publishes it, so that settings are not ignored
  // without a word.
  std::string config_notice;

  // Opens the store of `data_dir`:
  // 1. creates the folder (create_data_dir);
  // 2. reads "config.json" over default_config(); a file that cannot be read or is refused
  //    gives the defaults and is left as it is, its text copied to "config.json.rejected" so
  //    that a later save of the settings loses none of it, and `config_notice` says so;
  // 3. on a first start (no "config.json" at all): a `device_name` that is not blank becomes
  //    the display name (trimmed) and, lower-cased, the technical name; then the settings
  //    of the legacy "config.json" in the parent folder, if readable, are migrated
  //    (legacy_config.h) over them;
  // 4. replaces a technical name that is not valid by technical_name_from of itself (in
  //    memory only);
  // 5. reads "state.json" (read_state_text); a missing or bad file gives an empty State;
  // 6. on a first start only, writes "config.json" (save_config).
  // Fails with the error of step 1 or 6. Blocks; any thread, before the engine's tasks start.
  static Result<Store> open(const std::filesystem::path& data_dir,
                            std::optional<std::string_view> device_name);
};

// Writes store.config to "config.json" in store.data_dir through "config.tmp-{pid}"
// (platform::replace_file: mode 0600, synced, renamed). Fails with the write, sync or rename
// error; "config.json" then keeps its old content. Blocks.
Status save_config(const Store& store);

// Writes store.state to "state.json" through "state.tmp-{pid}", as save_config does.
Status save_state(const Store& store);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_STORE_H_
