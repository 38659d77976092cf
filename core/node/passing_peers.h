// Passing devices: those met in this run that the user has not acted towards.
//
// Any host on the network can greet with a fresh key, announce a fresh id, or send a message
// under one, as often as it likes; remembering each for good would grow "state.json", the
// "chats" folder and every peers event without end. So a device whose record a greeting or a
// sighting made is passing until the user acts towards it: replies to it, sends it files,
// accepts its files, or changes one of its settings (a name, a pin, a block, a files policy).
// What it does itself (chatting, offering, acknowledging) changes nothing.
//
// A passing device is listed like any other while the engine runs, but is left out of
// "state.json", and has no history file: what it says to us (its messages, the files received
// from it without asking) is kept in memory, shown and listed as usual, and written to its
// history file, before the user's own first entry, once the user acts towards it. Of passing
// devices only the kMaxPassingPeers met last are kept: when one more is met, the one met first
// that has no session is forgotten with what it said. What passing devices said is kept to
// kMaxPassingEntries entries each and kMaxPassingEntryBytes in all, the oldest going first.
// Devices read from "state.json" at start are never passing.
//
// Threads: the node's. The passing list's lock is taken alone, or before the store's.
#ifndef VQ_CORE_NODE_PASSING_PEERS_H_
#define VQ_CORE_NODE_PASSING_PEERS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/node/node.h"
#include "core/storage/chat_entry.h"

namespace vq::node {

inline constexpr std::size_t kMaxPassingPeers = 256;
// A person reading what an unknown device sent sees it as it arrives; these bounds only keep
// what a reply would save. A hundred entries are pages of a conversation; 8 MiB holds 128 of the
// longest messages, and keeps what fresh keys can make the engine hold small.
inline constexpr std::size_t kMaxPassingEntries = 100;
inline constexpr std::size_t kMaxPassingEntryBytes = 8 * 1024 * 1024;

// Notes `id`, whose record was just made, as passing; then forgets the oldest passing device
// without a session while more than kMaxPassingPeers are passing, publishing the peers event
// when one was.
void note_passing_peer(Node& node, const std::string& id);

// Whether `id` is passing now.
bool is_passing(Node& node, const std::string& id);

// The user acted towards `id`: it is passing no more, what it said is appended to its history
// file (a failed append is published as "Could not save chat history: {}"), and it is written
// from now on (a state save is scheduled). Nothing when it is not passing.
void end_passing(Node& node, const std::string& id);

// `id` was forgotten: it is passing no more, and what it said is dropped. Nothing when it is
// not passing.
void forget_passing(Node& node, const std::string& id);

// Keeps `entry`, which a device sent us, in memory when its conversation is that of a passing
// device, dropping the oldest entries beyond the bounds; false, keeping nothing, otherwise.
bool keep_passing_entry(Node& node, const storage::ChatEntry& entry);

// The last `limit` entries kept for passing device `conv`, oldest first; nothing when `conv`
// is not passing.
std::optional<std::vector<storage::ChatEntry>> passing_history(Node& node, const std::string& conv,
                                                               std::size_t limit);

// Adds to `counts` the entries kept for passing devices that are later than their read marks
// in `last_read`.
void add_passing_unread(Node& node, const std::map<std::string, std::int64_t>& last_read,
                        std::map<std::string, std::uint32_t>& counts);

// The devices passing now, which the state save leaves out.
std::set<std::string> passing_peer_ids(Node& node);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_PASSING_PEERS_H_
