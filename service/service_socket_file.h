// The listening socket file of a running service.
//
// A service binds the socket that clients compute from its data directory (see
// ipc/service_socket.h) only once it holds the data directory's lock, so a socket file found
// there was left by a service that died, or belongs to another data directory whose path text
// hashes alike. The first is replaced; the second is refused rather than taken over.
//
// Any thread; these calls block briefly.
#ifndef VQ_SERVICE_SERVICE_SOCKET_FILE_H_
#define VQ_SERVICE_SERVICE_SOCKET_FILE_H_

#include <sys/types.h>

#include <filesystem>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/platform/fd.h"

namespace vq::service {

struct ServiceListener {
  platform::Fd fd;  // listening, close-on-exec, blocking
  std::filesystem::path path;
  // The socket file as bound, so that only this one is ever removed.
  dev_t dev = 0;
  ino_t ino = 0;
};

// Listens at `path`: prepares the socket folder (ipc::prepare_socket_dir), then binds a socket
// under a temporary sibling name, makes it 0600, listens and moves it to `path`, over a stale
// socket file that nobody answers on. A client finds either nothing or a listening socket.
// Fails with:
// - "{} is not a socket" when something else stands at `path` (it is left alone);
// - "another Parcelwick service listens on {}" when a service answers there;
// - the folder's error, or the system's error of a step, naming the path.
Result<ServiceListener> listen_service_socket(const std::filesystem::path& path);

// Removes the socket file of `listener` when it is still the one bound; whatever stands there
// instead is left alone. Errors are ignored: the file is gone or not ours.
void remove_service_socket(const ServiceListener& listener);

}  // namespace vq::service

#endif  // VQ_SERVICE_SERVICE_SOCKET_FILE_H_
