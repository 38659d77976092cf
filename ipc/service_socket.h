// Where a client finds the service of a data directory, and who may talk to it.
//
// The service listens on a Unix stream socket named after the data directory's path text:
//
//   $XDG_RUNTIME_DIR/parcelwick-v2-{hash}        when XDG_RUNTIME_DIR is an absolute path
//   /tmp/parcelwick-{uid}/parcelwick-v2-{hash}   otherwise
//
// {hash} is the 64-bit FNV-1a of the path text's bytes (ill-formed UTF-8 replaced by U+FFFD),
// as 16 lower-case hexadecimal digits. Nothing is normalised first: another spelling of the
// same folder ("data/" for "data", a relative form) names another service.
//
// Only the user running the service may reach it: the /tmp folder is made 0700 and checked
// (lstat: a real folder, ours, closed to others) before use, the socket file is 0600, and
// both ends check the other's uid (SO_PEERCRED) on every connection.
//
// Any thread may call these functions; they block only as said.
#ifndef VQ_IPC_SERVICE_SOCKET_H_
#define VQ_IPC_SERVICE_SOCKET_H_

#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/platform/fd.h"

namespace vq::ipc {

// The 64-bit FNV-1a hash of `bytes`.
std::uint64_t fnv1a_64(std::string_view bytes);

// "parcelwick-v2-{}" with the hash of `data_dir`'s text: always 30 characters.
std::string pipe_name(const std::filesystem::path& data_dir);

// The folder of the service sockets, from the environment (see the file comment). Creates
// nothing.
std::filesystem::path socket_dir();

// The socket of the service of `data_dir`: socket_dir() / pipe_name(data_dir).
std::filesystem::path service_socket_path(const std::filesystem::path& data_dir);

// Checks that `dir` is a folder only this user can enter: a real folder (not a link), owned
// by this user, with no access for group or others. Fails with "unsafe socket folder {}: {}"
// naming what is wrong, or with the lstat error (kNotFound when nothing is there).
Status check_private_dir(const std::filesystem::path& dir);

// Checks socket_dir() before a socket in it is trusted. $XDG_RUNTIME_DIR is the system's and
// is taken as it is; the /tmp folder, which anyone could have made first, must pass
// check_private_dir.
Status check_socket_dir();

// For the service: creates the /tmp folder with mode 0700 when missing, then checks it as
// check_socket_dir does. $XDG_RUNTIME_DIR is left as it is.
Status prepare_socket_dir();

// The address of the socket at `path`. Fails with "socket path too long: {}" when it does not
// fit a sockaddr_un.
Result<sockaddr_un> unix_address(const std::filesystem::path& path);

// Connects a new close-on-exec Unix stream socket to `path`. Fails with the connect error:
// kNotFound (ENOENT) when nothing is there, ECONNREFUSED when nobody listens. Blocks only
// while the listener's accept queue is full.
Result<platform::Fd> connect_unix(const std::filesystem::path& path);

// Fails with "peer runs as another user" unless the process at the other end of the
// connected Unix socket `fd` runs with this process's effective uid; with the getsockopt
// error when the credentials cannot be read.
Status check_peer_uid(int fd);

}  // namespace vq::ipc

#endif  // VQ_IPC_SERVICE_SOCKET_H_
