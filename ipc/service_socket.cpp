/*
 * Derives a data directory's service socket path from the FNV-1a hash of its path text and a
 * socket folder taken from the environment, and checks who may use it. The /tmp fallback folder is
 * made by prepare_socket_dir, and both it and check_socket_dir go through check_private_dir, while
 * an absolute XDG_RUNTIME_DIR is used unchecked. connect_unix builds its address with
 * unix_address, and check_peer_uid reads a connected peer's credentials.
 */
#include "ipc/service_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/files.h"

namespace vq::ipc {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325;
constexpr std::uint64_t kFnvPrime = 0x100000001b3;

// $XDG_RUNTIME_DIR when it holds an absolute path; empty otherwise.
fs::path runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty value counts as unset, so socket_dir falls back to the /tmp folder.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

// One folder per effective uid, so two users never share a folder name.
fs::path shared_tmp_dir() { return "/tmp/parcelwick-" + std::to_string(::geteuid()); }

Status unsafe(const fs::path& dir, std::string_view why) {
  return Status::io(ErrorKind::kPermissionDenied,
                    "unsafe socket folder " + platform::path_text(dir) + ": " + std::string(why));
}

}  // namespace

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (char c : bytes) {
    // The cast through unsigned char keeps bytes at or above 0x80 from sign-extending into the
    // hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

std::string pipe_name(const fs::path& data_dir) {
  // Sixteen hex digits plus the NUL; %016llx pads with zeros, so the name always has the same
  // length.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx",
                static_cast<unsigned long long>(fnv1a_64(platform::path_text(data_dir))));
  return std::string("parcelwick-v2-") + digits;
}

fs::path socket_dir() {
  fs::path dir = runtime_dir();
  return dir.empty() ? shared_tmp_dir() : dir;
}

fs::path service_socket_path(const fs::path& data_dir) {
  return socket_dir() / pipe_name(data_dir);
}

Status check_private_dir(const fs::path& dir) {
  struct stat st {};
  // lstat rather than stat, so a symlink to a folder is seen as the link and fails as not a
  // folder.
  if (::lstat(dir.c_str(), &st) != 0) {
    return Status::os(errno).wrap("could not inspect " + platform::path_text(dir));
  }
  if (!S_ISDIR(st.st_mode)) return unsafe(dir, "not a folder");
  if (st.st_uid != ::geteuid()) return unsafe(dir, "owned by another user");
  // 077 covers every group and other permission bit; any one of them set fails the check.
  if ((st.st_mode & 077) != 0) return unsafe(dir, "open to other users");
  return Status();
}

Status check_socket_dir() {
  if (!runtime_dir().empty()) return Status();
  return check_private_dir(shared_tmp_dir());
}

Status prepare_socket_dir() {
  if (!runtime_dir().empty()) return Status();
  fs::path dir = shared_tmp_dir();
  // A folder that already exists is accepted here and then checked, because mkdir's mode only
  // applies to a folder it creates.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Status::os(errno).wrap("could not create " + platform::path_text(dir));
  }
  return check_private_dir(dir);
}

Result<sockaddr_un> unix_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& native = path.native();
  // The >= leaves room for the terminating NUL, which the memcpy copies along with the path.
  if (native.size() >= sizeof addr.sun_path) {
    return Status::error("socket path too long: " + platform::path_text(path));
  }
  std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
  return addr;
}

Result<platform::Fd> connect_unix(const fs::path& path) {
  VQ_ASSIGN_OR_RETURN(sockaddr_un addr, unix_address(path));
  platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Status::os(errno).wrap("could not open a socket");
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      return fd;
    }
    // A Unix socket's connect interrupted while the accept queue was full has not started;
    // it is simply asked again.
    if (errno != EINTR) {
      return Status::os(errno).wrap("could not connect to " + platform::path_text(path));
    }
  }
}

Status check_peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Status::os(errno).wrap("could not read the peer's credentials");
  }
  // Compared with the effective uid, the same one the folder checks use.
  if (cred.uid != ::geteuid()) {
    return Status::io(ErrorKind::kPermissionDenied, "peer runs as another user");
  }
  return Status();
}

}  // namespace vq::ipc
