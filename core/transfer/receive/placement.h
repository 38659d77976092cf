// Placing received items below the download folder without following links out of it.
//
// Local relative paths come from offered ones (offered_path.h): plain components, no "." or
// "..". What they name on disk may still be anything, a link planted where a received folder
// goes included, so every folder below the download folder is made and entered without
// following a symbolic link, and a file is placed beside whatever stands at its name, a
// link included, rather than over or through it. The download folder itself is taken as the
// user set it, link or not.
//
// Everything here blocks on the file system and may run on any thread.
#ifndef VQ_CORE_TRANSFER_RECEIVE_PLACEMENT_H_
#define VQ_CORE_TRANSFER_RECEIVE_PLACEMENT_H_

#include <filesystem>
#include <map>
#include <vector>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/platform/fd.h"

namespace vq::transfer {

// Creates each missing folder of `rel` below `download_dir` (mode 0777 less the umask) and
// returns the innermost one opened. Fails with the system's error, ELOOP or ENOTDIR among
// them when a component is a link or not a folder; folders made so far stay.
// REQUIRES: `rel` is relative, without "." or ".." components.
Result<platform::Fd> create_folders_below(const std::filesystem::path& download_dir,
                                          const std::filesystem::path& rel);

// Creates below `download_dir` each folder of `rels` and every folder above it, as
// create_folders_below does, but each folder once however many paths pass through it: the
// paths are taken in an order that keeps every folder's subtree together, and the folders of
// the current branch stay open. Folders already there are entered. Fails like
// create_folders_below; folders made so far stay.
// REQUIRES: as create_folders_below, for each of `rels`.
Status create_folder_tree(const std::filesystem::path& download_dir,
                          const std::vector<std::filesystem::path>& rels);

// Folders below the download folder opened by earlier placements, by their paths below it, so
// that files placed one after another into one folder open it once, and the folders can be
// synced afterwards.
using OpenFolders = std::map<std::filesystem::path, platform::Fd>;

// Moves the file at `from` to `download_dir` / `rel`, creating the folders on the way as
// create_folders_below does (unless `folders` has the folder open already, and then keeps it
// there), and returns where it went below `download_dir`. Nothing there is ever replaced,
// not even a link: when the name is taken the file goes beside it, to the first free
// name_with_suffix(name, "__{n}") for n = 2, 3, ..., each candidate made from the name
// itself. Each move is atomic against other writers (renameat2 with RENAME_NOREPLACE; where
// the file system refuses that, a check and a rename under one lock of this process). Fails
// with the system's error; `from` is then where it was.
// REQUIRES: as create_folders_below; `rel` is not empty.
Result<std::filesystem::path> place_file_below(const std::filesystem::path& from,
                                               const std::filesystem::path& download_dir,
                                               const std::filesystem::path& rel,
                                               OpenFolders& folders);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_PLACEMENT_H_
