/*
 * Writes a Hello's members into a frame object the caller has opened, and reads one back through
 * the shared record reader.
 */
#include "core/wire/hello.h"

#include "core/json/record.h"
#include "core/wire/fields.h"

namespace vq::wire {

void write_hello_json(json::Writer& w, const Hello& hello) {
  json::field(w, "proto", hello.proto);
  json::field(w, "kind", hello.kind);
  json::field(w, "name", hello.name);
  json::field(w, "tech", hello.tech);
  json::field(w, "os", hello.os);
  write_dev_field(w, hello.dev);
  json::field(w, "ver", hello.ver);
  write_port_field(w, hello.port);
}

Result<Hello> parse_hello_json(const json::Tagged& body) {
  Hello hello;
  // A failed read returns its status through VQ_TRY, so no partly filled Hello reaches the caller.
  VQ_TRY(json::read_record(body, "struct Hello", hello));
  return hello;
}

}  // namespace vq::wire
