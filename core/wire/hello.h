// Hello: the greeting that opens every peer connection once its handshake is done. The
// dialling side sends it in a "hello" frame, the accepting side answers with its own in a
// "welcome" frame. The members stand in the frame object beside its tag, in this order:
//
//   {"t":"hello","proto":2,"kind":"chat","name":"Computer","tech":"computer","os":"linux",
//    "dev":"computer","ver":"2.0.0-alpha.8","port":47821}
//
// The device id is not part of it: each side knows the other's from the handshake key.
#ifndef VQ_CORE_WIRE_HELLO_H_
#define VQ_CORE_WIRE_HELLO_H_

#include <cstdint>
#include <string>

#include "core/base/result.h"
#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/wire/connection_kind.h"
#include "core/wire/device_kind.h"

namespace vq::wire {

// The peer protocol version this program speaks.
inline constexpr std::uint32_t kProtocolVersion = 2;

struct Hello {
  std::uint32_t proto = kProtocolVersion;  // any value is read; the engine decides
  ConnectionKind kind = ConnectionKind::kChat;
  std::string name;  // display name
  std::string tech;  // technical name
  std::string os;    // operating-system word
  DeviceKind dev = DeviceKind::kComputer;
  std::string ver;         // program version
  std::uint16_t port = 0;  // where the sender accepts peer connections

  bool operator==(const Hello&) const = default;
};

template <class Fields>
void members(Fields& f, Hello& h) {
  f.required("proto", h.proto)
      .required("kind", h.kind)
      .required("name", h.name)
      .required("tech", h.tech)
      .required("os", h.os)
      .required("dev", h.dev)
      .required("ver", h.ver)
      .required("port", h.port);
}

// Appends the eight members, in the order above, to the frame object open in `w`. "dev" and
// "port" are spelled by the same writers as the discovery beacon's.
void write_hello_json(json::Writer& w, const Hello& hello);

// Reads a Hello from the body of a hello or welcome frame: every member but the tag, or the
// eight values after the tag in the array form ("struct Hello with 8 elements"). Fails with
// the first problem in reading order: "duplicate field `{}`", "missing field `{}`" (the first
// absent one in declared order), or the value's type, range or word errors.
Result<Hello> parse_hello_json(const json::Tagged& body);

}  // namespace vq::wire

#endif  // VQ_CORE_WIRE_HELLO_H_
