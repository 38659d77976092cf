/*
 * Serves one socket connection on its own thread. The constructor binds and listens. The thread
 * accepts once, splits the bytes it reads into lines, parses each line as a request, records its
 * tag under the mutex and writes back the script's answer. The destructor shuts the listener down,
 * which ends an accept still waiting, and then joins the thread. requests() copies the tags under
 * the same mutex, so a test may read them while the thread serves.
 */
#include "cli/fake_service.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "core/json/writer.h"
#include "core/platform/files.h"
#include "ipc/service_socket.h"

namespace vq::cli::testing {

FakeService::FakeService(const std::filesystem::path& socket, Script script)
    : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), script_(std::move(script)) {
  Result<sockaddr_un> addr = ipc::unix_address(socket);
  if (!listener_.valid() || !addr.ok() ||
      ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listener_.get(), 4) != 0) {
    // The thread has not started yet, so throwing here leaves nothing to join.
    throw std::runtime_error("fake service cannot listen on " + socket.string());
  }
  thread_ = std::thread([this] { serve(); });
}

FakeService::~FakeService() {
  // Wakes an accept that is still waiting.
  ::shutdown(listener_.get(), SHUT_RDWR);
  thread_.join();
}

std::vector<std::string> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeService::serve() {
  platform::Fd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  // If the accept fails, for example after the destructor's shutdown, the thread ends without
  // serving.
  if (!conn.valid()) return;
  std::string buffer;
  char chunk[4096];
  for (;;) {
    std::size_t nl = buffer.find('\n');
    // A read happens only when the buffer holds no whole line, so several lines that arrive in one
    // read are all answered first. A read that returns 0 or an error ends the serving.
    if (nl == std::string::npos) {
      ssize_t n = ::read(conn.get(), chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    std::variant<ipc::RequestLine, ipc::UnreadableRequest> read =
        ipc::read_request_line(std::string_view(buffer).substr(0, nl));
    // The line and its line feed are dropped before the script runs, so the bytes that follow wait
    // for the next turn.
    buffer.erase(0, nl + 1);
    auto* line = std::get_if<ipc::RequestLine>(&read);
    // An unreadable line ends the connection without an answer.
    if (line == nullptr) return;
    {
      std::lock_guard lock(mutex_);
      // The tag is chosen by the variant's index into kRequestTags.
      requests_.emplace_back(api::kRequestTags[line->req.value.index()]);
    }
    Answer answer = script_(*line);
    // A failed write, or an answer marked close, ends the connection, and `conn` closes it on
    // return.
    if (!platform::write_all(conn.get(), answer.lines).ok() || answer.close) return;
  }
}

std::string line_of(const ipc::ServerMsg& msg) {
  std::string out;
  json::Writer w(out);
  ipc::write(w, msg);
  out += '\n';
  return out;
}

std::string reply_line(std::uint64_t id, api::Reply reply) {
  return line_of(ipc::ServerMsg{ipc::ServerMsg::Reply{id, std::move(reply)}});
}

// Only the peers vary; the device id, fingerprint and version are fixed.
std::string snapshot_line(std::uint64_t id, std::vector<api::PeerInfo> peers) {
  api::Snapshot snapshot;
  snapshot.device_id = "mfrggzdfmztwq2lknnwg23tpob";
  snapshot.fingerprint = "mfrg-gzdf-mztw";
  snapshot.version = "2.0.0-alpha.8";
  snapshot.peers = std::move(peers);
  return reply_line(id, api::Reply{api::Reply::Snapshot{std::move(snapshot)}});
}

}  // namespace vq::cli::testing
