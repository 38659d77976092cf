// Admission: the bounds on new devices (standing.h), carried out. A new device is remembered and
// what it says is stored, within bounds in number and in bytes; when one more would go beyond a
// bound, room.h chooses who gives way, and this carries it out: each chosen device goes with its
// session (sent bye), record, read mark and history file. When nobody may give way, what is new
// is refused and nothing stored goes.
//
// - Number: at most `count` new devices in all and `count_per_address` at the address each last
//   greeted from.
// - Bytes: what new devices make the engine store (their records, counted at
//   kNewDeviceRecordBytes each, their history files and the everyone lines of this run) stays
//   within `bytes` in all and half of it at one address; one device's within `bytes_each`, and the
//   everyone lines of a run within `everyone_bytes`: an entry beyond either of these two is
//   refused. A refused message is not acknowledged, so its sender keeps it and sends it again.
// - A file entry is always stored: its files are in the download folder already.
//
// Threads: the node's. Tables are locked one after another, never two at once.
#ifndef VQ_CORE_NODE_ADMISSION_H_
#define VQ_CORE_NODE_ADMISSION_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/node/node.h"
#include "core/storage/chat_entry.h"

namespace vq::node {

// Why a device the bounds on new devices do not let in is turned away: the message of the error
// "no-room" that answers its greeting (accept.h), and the failure of our own dial to it
// (connect_session, dial.h).
inline constexpr std::string_view kNoRoomForNewDevice =
    "this device has no room for more devices its user has not dealt with";

// Whether a greeting from device `id` at `host` (an IP address as text) may be let in: always
// for a saved device, and for a new one counted at `host` already; for any other, when it fits
// the bounds at `host` once new devices went as room.h chooses, or, when `must`, whether it fits
// or not. A new device greeting from another address is weighed there as a newcomer would be,
// leaving the address it was counted at and never making room of itself. The caller then
// remembers it as a new device at `host` (remember_peer). Refused, nothing changed: a new device
// stays counted where it was, with everything it stored.
bool admit_greeting(Node& node, const std::string& id, const std::string& host, bool must = false);

// Tells the user, with a notice, that a device at `host` (an IP address as text) was turned away
// because devices they have not dealt with fill the list, and how to make room: at most once per
// tuning.no_room_notice_gap, the first time at once.
void tell_turned_away(Node& node, const std::string& host);

// Whether `entry`, received from another device and `line_bytes` long in its history file, is to
// be stored, by the bounds on bytes: always for a saved device; for a new one when it fits once
// new devices went as room.h chooses, and a file entry always; never for a device with no record.
// What is stored is counted.
bool admit_entry(Node& node, const storage::ChatEntry& entry, std::uint64_t line_bytes);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_ADMISSION_H_
