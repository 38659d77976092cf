// The background service's executable: finding it beside vq and starting it.
//
// parcelwick-service is installed beside vq. It is looked for, in this order, as
//   1. {dir}/parcelwick-service
//   2. {dir}/../Library/LoginItems/Parcelwick Service.app/Contents/MacOS/parcelwick-service
// where {dir} is the folder of the running vq with links resolved; the second is where an
// application bundle keeps its login items, looked at on every platform. A candidate counts
// when it names a regular file (links followed).
//
// Blocking; the main thread of vq.
#ifndef VQ_CLI_SERVICE_EXE_H_
#define VQ_CLI_SERVICE_EXE_H_

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "core/base/status.h"

namespace vq::cli {

inline constexpr std::string_view kServiceNotFound = "parcelwick-service was not found next to vq";

// The service executable for the client executable `client`, its links resolved; nothing
// when neither candidate is a regular file.
std::optional<std::filesystem::path> find_service_exe_for(const std::filesystem::path& client);

// The service executable beside the running vq; nothing when there is none, or when the
// running executable's path cannot be read.
std::optional<std::filesystem::path> find_service_exe();

// Starts the service found beside vq, without arguments, in a session of its own with its
// standard streams on /dev/null (platform::spawn_detached), and returns its process id once it
// runs. Fails with kServiceNotFound or with the error of starting it.
Result<pid_t> start_service();

}  // namespace vq::cli

#endif  // VQ_CLI_SERVICE_EXE_H_
