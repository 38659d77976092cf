/*
 * Builds the Exec value in one pass over the path's bytes, escaping each reserved character for
 * both layers. The whole path is refused if it is not UTF-8 or holds any C0 control or DEL byte.
 */
#include "core/platform/desktop_entry.h"

#include "core/platform/utf8.h"

namespace vq::platform {

Result<std::string> desktop_exec_value(std::string_view program) {
  // The error text shows the path through utf8_lossy, so an invalid byte appears as U+FFFD.
  auto refused = [&](std::string_view why) {
    return Status::error(utf8_lossy(program) +
                         " cannot be started from a desktop entry: " + std::string(why));
  };
  if (!is_valid_utf8(program)) return refused("the path is not UTF-8");
  std::string value = "\"";
  for (char c : program) {
    auto byte = static_cast<unsigned char>(c);
    // The check is per byte. Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so only
    // ASCII controls match.
    if (byte < 0x20 || byte == 0x7f) return refused("the path holds a control character");
    switch (c) {
      case '"':
      case '`':
      case '$':
        value += "\\\\";  // the quoting's backslash, itself escaped for the string value
        value += c;
        break;
      case '\\':
        // The quoting doubles the backslash, and the string escape doubles each of those, giving
        // four.
        value += "\\\\\\\\";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  value += '"';
  return value;
}

}  // namespace vq::platform
