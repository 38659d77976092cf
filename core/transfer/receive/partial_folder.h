// The partial-download folder: one folder per incoming transfer below ".parcelwick-partial"
// in the download folder, named "{first 16 characters of the sender's id}-{tid}", holding
//
//   meta.json        the PartialMeta resume record (partial_meta.h)
//   meta.tmp-{pid}   meta.json while it is being replaced
//   done.log         one line "{index}\n" per file received whole and moved to its place
//   {index}.part     the first bytes of file {index} of the offer, as far as received
//
// Received folders and finished files go straight to their places in the download folder;
// nothing else is kept here. ".parcelwick-partial" may also hold the browser upload
// server's "web-{}" folders.
//
// Everything here blocks on the file system and may run on any thread.
#ifndef VQ_CORE_TRANSFER_RECEIVE_PARTIAL_FOLDER_H_
#define VQ_CORE_TRANSFER_RECEIVE_PARTIAL_FOLDER_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/base/status.h"
#include "core/transfer/receive/partial_meta.h"

namespace vq::transfer {

inline constexpr std::string_view kPartialDirName = ".parcelwick-partial";
inline constexpr std::string_view kMetaFileName = "meta.json";
inline constexpr std::string_view kDoneLogName = "done.log";
// Caps on what is read back: a record of the largest offer is far smaller, and a larger file
// is not ours.
inline constexpr std::size_t kMaxMetaBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxDoneLogBytes = 16 * 1024 * 1024;

// Indices of the offered files that are complete.
using DoneSet = std::set<std::uint32_t>;

// The bytes of a sender's id that name its transfers' folders.
inline constexpr std::size_t kSenderPrefixBytes = 16;

// `download_dir`/.parcelwick-partial.
std::filesystem::path partial_root(const std::filesystem::path& download_dir);

// The folder of one transfer: partial_root / "{sender_prefix(peer_id)}-{tid}".
// REQUIRES: `tid` passed validate_offer, so the name is one plain component.
std::filesystem::path partial_folder_path(const std::filesystem::path& download_dir,
                                          std::string_view peer_id, std::string_view tid);

// The first kSenderPrefixBytes bytes of `peer_id`.
std::string_view sender_prefix(std::string_view peer_id);

// The sender prefix of the folder named `name` in partial_root, when it is a transfer's
// folder; none for anything else there, such as a browser upload's "web-{}" folder.
std::optional<std::string_view> folder_sender_prefix(std::string_view name);

// "{idx}.part".
std::string part_file_name(std::uint32_t idx);

// The record in `folder`'s meta.json; none when it is missing, unreadable, larger than
// kMaxMetaBytes or not a valid PartialMeta.
std::optional<PartialMeta> read_partial_meta(const std::filesystem::path& folder);

// Replaces `folder`'s meta.json with `meta` through "meta.tmp-{pid}" (synced, renamed, the
// folder synced). Fails with the file system's error; a temporary file left behind stays.
Status write_partial_meta(const std::filesystem::path& folder, const PartialMeta& meta);

// Replaces, in `folder`'s meta.json, the local name `from` of an item with `to`: the name
// its file was actually saved under. Fails with "no resume record" when there is no record
// to change, or with the file system's error.
Status rename_in_partial_meta(const std::filesystem::path& folder, std::string_view from,
                              std::string_view to);

// The indices in a done.log text: each line, white space around it removed, that is a
// decimal number from 0 to 4,294,967,295, optionally after "+"; other lines are ignored, and
// a repeated index counts once. Pure.
DoneSet parse_done_log(std::string_view text);

// The indices in `folder`'s done.log; empty when it is missing, unreadable, larger than
// kMaxDoneLogBytes or not valid UTF-8.
DoneSet read_done_log(const std::filesystem::path& folder);

// Appends "{idx}\n" for each of `indices`, in order, to `folder`'s done.log in one write,
// creating the file when missing. Fails with the open or write error.
Status append_done_log(const std::filesystem::path& folder, std::span<const std::uint32_t> indices);

// Removes `folder` with everything in it; symbolic links inside are removed, not followed.
// Failures, a missing folder included, are ignored.
void remove_partial_folder(const std::filesystem::path& folder);

// Whether `folder` holds anything received to resume from: a done.log or a part file that is
// not empty. A folder that cannot be read counts as holding something.
bool holds_received_data(const std::filesystem::path& folder);

// Removes `download_dir`/.parcelwick-partial when it is an empty folder; otherwise, or on
// any failure, leaves it.
void remove_partial_root_if_empty(const std::filesystem::path& download_dir);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_PARTIAL_FOLDER_H_
