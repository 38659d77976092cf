// parcelwick-service: the engine of one data directory, held for every client of this user.
//
// The service starts the engine on the data directory, which takes the directory's lock, and
// only then listens on the socket that clients compute from the same path text
// (ipc/service_socket.h). Requests go to the engine's dispatcher, except those the service
// answers itself (local_requests.h); every engine event goes to every client, and the notices
// of the engine's start (a config.json that was set aside, a busy port) to each as it connects.
//
// It runs until a client asks it to quit, or until SIGTERM or SIGINT, or until an update is in
// place (updater.h). It then removes its socket, lets the clients take what they asked for,
// shuts the engine down (state saved, lock released) and ends with exit code 0; after an
// update, its caller then runs the new executable in its place.
#ifndef VQ_SERVICE_SERVICE_H_
#define VQ_SERVICE_SERVICE_H_

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <filesystem>
#include <optional>

namespace vq::service {

// What the service runs with, as its environment gives it.
struct ServiceOptions {
  // PARCELWICK_DIR exactly as given, else the user's default (platform::default_data_dir).
  std::filesystem::path data_dir;
  // On unless VQ_NO_DISCOVERY holds something other than "" or "0" (compared exactly).
  bool discovery = true;
  // The folder of the running executable, where updates are installed; empty when its path
  // cannot be read (updates then fail with that error).
  std::filesystem::path install_dir;
};

// How the service ended.
struct ServiceEnd {
  int code = 0;
  // Set when an update was installed: the new executable to run in this process's place.
  std::optional<std::filesystem::path> restart_from;
};

ServiceOptions service_options_from_environment();

// Runs the service to its end: exit code 0 after quit, a signal or an installed update; 1 when
// it could not start, after writing why to standard error ("Parcelwick is already running"
// when another engine holds the data directory's lock, else "parcelwick-service: {}"). The
// notices of the engine's start go to standard error as "parcelwick-service: {}" lines, and to
// every client as log events before the answer to its hello.
// REQUIRES: runs on the io_context's thread; `blocking` outlives the engine's tasks.
asio::awaitable<ServiceEnd> run_service(ServiceOptions options, asio::thread_pool& blocking);

}  // namespace vq::service

#endif  // VQ_SERVICE_SERVICE_H_
