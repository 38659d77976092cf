#include "service/service_socket_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/files.h"
#include "ipc/service_socket.h"

namespace vq::service {
namespace {

namespace fs = std::filesystem;

Status system_error(std::string_view what, const fs::path& path) {
  return Status::os(errno).wrap("could not " + std::string(what) + " " + platform::path_text(path));
}

// Clears `path` for a new socket: nothing there, or a socket nobody answers on (removed).
Status clear_stale_socket(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? Status() : system_error("inspect", path);
  }
  if (!S_ISSOCK(st.st_mode)) {
    return Status::io(ErrorKind::kAlreadyExists, platform::path_text(path) + " is not a socket");
  }
  Result<platform::Fd> live = ipc::connect_unix(path);
  if (live.ok()) {
    return Status::io(ErrorKind::kAlreadyExists,
                      "another Parcelwick service listens on " + platform::path_text(path));
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error("remove", path);
  return Status();
}

}  // namespace

Result<ServiceListener> listen_service_socket(const fs::path& path) {
  VQ_TRY(ipc::prepare_socket_dir());
  VQ_TRY(clear_stale_socket(path));
  VQ_ASSIGN_OR_RETURN(sockaddr_un addr, ipc::unix_address(path));

  ServiceListener listener;
  listener.path = path;
  listener.fd = platform::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.fd.valid()) return system_error("open a socket for", path);
  if (::bind(listener.fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return system_error("bind", path);
  }
  struct stat st {};
  // Only this user may connect; the peer's uid is checked on every connection as well.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0) {
    Status error = system_error("set up", path);
    ::unlink(path.c_str());
    return error;
  }
  listener.dev = st.st_dev;
  listener.ino = st.st_ino;
  if (::listen(listener.fd.get(), SOMAXCONN) != 0) {
    Status error = system_error("listen on", path);
    remove_service_socket(listener);
    return error;
  }
  return listener;
}

void remove_service_socket(const ServiceListener& listener) {
  struct stat st {};
  if (::lstat(listener.path.c_str(), &st) != 0) return;
  if (st.st_dev != listener.dev || st.st_ino != listener.ino) return;
  ::unlink(listener.path.c_str());
}

}  // namespace vq::service
