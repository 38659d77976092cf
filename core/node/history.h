// The node's side of the chat history: recording entries, which also tells every client, and
// loading and counting them on the blocking pool.
#ifndef VQ_CORE_NODE_HISTORY_H_
#define VQ_CORE_NODE_HISTORY_H_

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/node/node.h"
#include "core/storage/chat_entry.h"

namespace vq::node {

// Appends `entry` to its conversation's history file, then publishes it as an entry event, and
// returns true. A failed append is published first as the notice "Could not save chat history:
// {}"; the entry event goes out all the same. An entry the user made saves its device; one that
// another device made is first held to the bounds of new devices (admit_entry, admission.h):
// refused, it is neither written nor published, and false is returned. The node's thread;
// appends block briefly.
bool record_entry(Node& node, storage::ChatEntry entry);

// Records a chat text that arrived from `sender_id` in conversation `conv` (the sender's id
// for a direct message, "everyone" for a broadcast): direction in, the sender named by
// peer_name as of now, stamped with the local time of arrival. False when the bounds of new
// devices refused it (record_entry).
bool record_received_message(Node& node, const std::string& sender_id, const std::string& conv,
                             const std::string& mid, const std::string& text);

// Whether the history file of conversation `id` is that device's own. Device ids are taken
// from what other devices announce; one whose characters the file naming drops (or
// "everyone") would name another conversation's file, which must not be counted or deleted as
// the device's.
bool owns_history_file(const Node& node, const std::string& id);

// The last `limit` entries of `conv`, oldest first, loaded on the blocking pool. A failed load
// gives none.
asio::awaitable<std::vector<storage::ChatEntry>> load_history_task(std::shared_ptr<Node> node,
                                                                   std::string conv,
                                                                   std::size_t limit);

// The unread counts of every conversation that has any, counted on the blocking pool from a
// copy of the read marks. A failure gives an empty map.
asio::awaitable<std::map<std::string, std::uint32_t>> count_unread(std::shared_ptr<Node> node);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_HISTORY_H_
