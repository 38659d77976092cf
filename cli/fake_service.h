// FakeService: a stand-in for parcelwick-service on a data directory's socket, answering
// request lines as a test scripts them. For tests only.
//
// It accepts one connection. Each request line from the client is handed to the script,
// whose answer is written back as it stands (any number of lines, events included); an
// answer marked `close` ends the connection after it is written.
#ifndef VQ_CLI_FAKE_SERVICE_H_
#define VQ_CLI_FAKE_SERVICE_H_

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api/request.h"
#include "core/api/snapshot.h"
#include "core/platform/fd.h"
#include "ipc/request_line.h"
#include "ipc/server_msg.h"

namespace vq::cli::testing {

struct Answer {
  std::string lines;   // written as they stand
  bool close = false;  // end the connection afterwards
};

class FakeService {
 public:
  using Script = std::function<Answer(const ipc::RequestLine&)>;

  // Listens on `socket` at once and serves one connection on a thread of its own.
  FakeService(const std::filesystem::path& socket, Script script);
  // Stops listening and waits for the connection, if any, to end.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The tags of the requests received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();

  platform::Fd listener_;
  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// One line of the service: `msg` in JSON and a line feed.
std::string line_of(const ipc::ServerMsg& msg);
// The reply line to request `id` carrying `reply`.
std::string reply_line(std::uint64_t id, api::Reply reply);
// The reply line to request `id` carrying a snapshot with `peers`.
std::string snapshot_line(std::uint64_t id, std::vector<api::PeerInfo> peers);

}  // namespace vq::cli::testing

#endif  // VQ_CLI_FAKE_SERVICE_H_
