// Member writers shared by records that must spell a member identically: the greeting and
// the discovery beacon ("dev", "port"), chat frames and chat history lines ("ts").
//
// Each appends one member to an object open in `w`; the writer places the comma.
#ifndef VQ_CORE_WIRE_FIELDS_H_
#define VQ_CORE_WIRE_FIELDS_H_

#include <cstdint>

#include "core/json/writer.h"
#include "core/wire/device_kind.h"

namespace vq::wire {

// "dev":"computer" or "dev":"phone".
inline void write_dev_field(json::Writer& w, DeviceKind dev) { json::field(w, "dev", dev); }

// "port": the number in decimal.
inline void write_port_field(json::Writer& w, std::uint16_t port) { json::field(w, "port", port); }

// "ts": milliseconds since the Unix epoch in decimal, with "-" when negative.
inline void write_ts_field(json::Writer& w, std::int64_t ts) { json::field(w, "ts", ts); }

}  // namespace vq::wire

#endif  // VQ_CORE_WIRE_FIELDS_H_
