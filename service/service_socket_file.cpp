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

// Whether a new socket may take the place of whatever stands at `path`: nothing, or a socket
// nobody answers on.
Status check_replaceable(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? Status() : system_error("inspect", path);
  }
  if (!S_ISSOCK(st.st_mode)) {
    return Status::io(ErrorKind::kAlreadyExists, platform::path_text(path) + " is not a socket");
  }
  if (ipc::connect_unix(path).ok()) {
    return Status::io(ErrorKind::kAlreadyExists,
                      "another Parcelwick service listens on " + platform::path_text(path));
  }
  return Status();
}

// A socket bound, made 0600 and listening at `path`.
Result<ServiceListener> listen_at(const fs::path& path) {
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
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 ||
      ::listen(listener.fd.get(), SOMAXCONN) != 0) {
    Status error = system_error("listen on", path);
    ::unlink(path.c_str());
    return error;
  }
  listener.dev = st.st_dev;
  listener.ino = st.st_ino;
  return listener;
}

}  // namespace

Result<ServiceListener> listen_service_socket(const fs::path& path) {
  VQ_TRY(ipc::prepare_socket_dir());
  VQ_TRY(check_replaceable(path));
  // Made ready under a name of its own and then moved into place, replacing a stale socket,
  // so a client never finds the name bound but not yet listening.
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid());
  ::unlink(temp.c_str());  // a leftover of an earlier run of this process id
  VQ_ASSIGN_OR_RETURN(ServiceListener listener, listen_at(temp));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Status error = system_error("move the socket to", path);
    ::unlink(temp.c_str());
    return error;
  }
  listener.path = path;
  return listener;
}

void remove_service_socket(const ServiceListener& listener) {
  struct stat st {};
  if (::lstat(listener.path.c_str(), &st) != 0) return;
  if (st.st_dev != listener.dev || st.st_ino != listener.ino) return;
  ::unlink(listener.path.c_str());
}

}  // namespace vq::service
