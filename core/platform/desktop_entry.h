// The Exec line of a Desktop Entry file (freedesktop.org Desktop Entry Specification), as the
// autostart entry needs it.
//
// A program path goes through two layers, undone by a launcher in the opposite order:
//   1. Exec quoting: the path between double quotes, with '"', '`', '$' and '\' each preceded
//      by a backslash, and '%' doubled ("%%"), since a lone '%' starts a field code;
//   2. the escapes of a string value: each '\' of step 1 written "\\".
// So "/opt/a \"b\"/x" is written "/opt/a \\"b\\"/x" between quotes. The path is always
// quoted, even when it holds nothing reserved, so nothing in it can split the line into
// several arguments or reach a shell.
//
// Pure; any thread.
#ifndef VQ_CORE_PLATFORM_DESKTOP_ENTRY_H_
#define VQ_CORE_PLATFORM_DESKTOP_ENTRY_H_

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace vq::platform {

// The value of an Exec key that runs `program` with no arguments. Fails with "{program} cannot
// be started from a desktop entry: ..." for a path that is not UTF-8 or holds a control
// character (a line break would end the key), which no entry can hold unchanged.
Result<std::string> desktop_exec_value(std::string_view program);

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_DESKTOP_ENTRY_H_
