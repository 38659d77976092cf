// Names of received items in the download folder: "{sender}__{date}__{name}", and
// "__2", "__3", ... put in when a name is taken ("office_pc__2025-03-07__report__2.pdf").
//
// Offered names come from other devices and browsers: the cleaning below makes any of them
// one plain name component (never "..", never a path, never longer than the system allows).
#ifndef VQ_CORE_STORAGE_FILENAMES_H_
#define VQ_CORE_STORAGE_FILENAMES_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vq::storage {

// A cleaned name has at most this many characters, keeping up to kMaxKeptExtensionChars of
// its extension (the "." included) when it is cut.
inline constexpr std::size_t kMaxCleanNameChars = 120;
inline constexpr std::size_t kMaxKeptExtensionChars = 20;
// Linux counts a name component in bytes (NAME_MAX).
inline constexpr std::size_t kMaxNameBytes = 255;
// Room kept in a name for a "__{n}" suffix: two underscores and the 20 digits of the largest n.
inline constexpr std::size_t kSuffixReserve = 22;

// The cleaned form of an offered name, never empty, at most kMaxCleanNameChars characters
// and kMaxNameBytes bytes:
// 1. Unicode NFC (bytes that are not UTF-8 become U+FFFD first);
// 2. the controls and the bidirectional formatting characters (U+0000 to U+001F, U+007F to
//    U+009F, U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069:
//    platform::is_control_or_bidi_format) and each of " * / : < > ? \ | replaced by "_";
// 3. trailing "." and " " removed; nothing left gives "_";
// 4. "_" put in front when the part before the first "." (not at the start) is, ignoring
//    ASCII case, con, prn, aux, nul, com1 to com9 or lpt1 to lpt9 (names Windows keeps for
//    devices, so the files stay usable when copied there);
// 5. a longer name is cut to its leading characters followed by the start of its extension
//    (from its last ".", unless that is the first character), first to the character limit,
//    then, when still longer, to the byte limit.
// Pure.
std::string sanitize_file_name(std::string_view name);

// `name` with `suffix` at its end for a folder; for a file, before the extension, which runs
// from the last "." unless that is the first character: ("archive.tar.gz", "__2") gives
// "archive.tar__2.gz", (".profile", "__2") gives ".profile__2". Pure.
std::string name_with_suffix(std::string_view name, std::string_view suffix, bool is_folder);

// `name` cut as a cleaned name is cut (its leading characters, then up to
// kMaxKeptExtensionChars of its extension) to leave room for a "__{n}" suffix within
// kMaxNameBytes; a name that leaves that room already comes back as it is. A cleaned name may
// take all of kMaxNameBytes, and one made from it with a suffix would then be refused by the
// file system. REQUIRES: `name` is valid UTF-8. Pure.
std::string with_room_for_suffix(std::string_view name);

// Today's date in the local time zone, "%Y-%m-%d". Any thread.
std::string local_date_text();

// The first candidate name of a received item: "{sender}__{date}__{cleaned name}", where the
// cleaned name is sanitize_file_name(offered), shortened (keeping its extension) so that the
// whole name plus any "__{n}" suffix stays within kMaxNameBytes. A sender word longer than
// 64 bytes is cut. Pure.
std::string received_item_name(std::string_view sender, std::string_view date,
                               std::string_view offered);

// The first of `base`, name_with_suffix(base, "__2", is_folder), "__3", ... that is free in
// `folder`: not `reserved` (when given) and with no entry on disk (symbolic links are not
// followed, so a dangling link takes a name too). Each candidate is made from `base`; there
// is no upper bound. Blocks on the file system; the caller serialises choices that must not
// collide (the download folder holds its names lock around this and the claim that follows).
std::string first_free_name(const std::filesystem::path& folder, std::string_view base,
                            bool is_folder,
                            const std::function<bool(const std::filesystem::path&)>& reserved);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_FILENAMES_H_
