// A browser upload session on a test engine, and raw connections to it from threads of their
// own, so the test's thread runs the engine meanwhile. For tests only.
#ifndef VQ_CORE_WEB_TEST_SERVER_H_
#define VQ_CORE_WEB_TEST_SERVER_H_

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/node/test_engines.h"
#include "core/transfer/receive/download_folder.h"
#include "core/web/session_state.h"

namespace vq::web::testing {

// What came back on one connection: every byte until the server closed it.
struct Reply {
  std::string bytes;
  std::string status() const;  // the first line without "HTTP/1.1 ", empty when none
  std::string body() const;    // after the first blank line
  std::string header(std::string_view name) const;  // the value of the first such line
};

// A new blocking connection to the server on `port` at 127.0.0.1, from the loopback address
// `from`; its reads and writes give up after 20 s.
int connect_to(std::uint16_t port, const char* from = "127.0.0.1");
// Sends all of `bytes`; false when the server no longer takes them.
bool send_all(int fd, std::string_view bytes);
// Reads until the server closes the connection (or resets it, or 20 s pass, failing the
// test).
Reply read_to_end(int fd);

class TestServer {
 public:
  // Starts an engine with `adjust` applied to its tuning (where refused bodies are drained
  // for 100 ms only), its download folder in its data directory, whose free space it reads
  // from `free_space`, and a browser upload session on it.
  explicit TestServer(const std::function<void(node::Tuning&)>& adjust = nullptr,
                      transfer::FreeSpace free_space = platform::free_space);

  node::testing::TestEngines& engines() { return engines_; }
  node::testing::TestEngine& engine() { return *engine_; }
  const std::shared_ptr<node::Node>& node() { return engine_->node; }
  // Where the uploads go, as an engine's receives would share it.
  const std::shared_ptr<transfer::DownloadFolder>& folder() const {
    return session_->download_folder();
  }
  // The engine's browser upload session, started.
  const std::shared_ptr<WebSession>& session() const { return session_; }
  std::filesystem::path downloads() const { return downloads_; }
  std::string base() const { return base_; }
  std::uint16_t port() const { return port_; }

  // Runs `script` on a new connection to the server from a thread, while the engine runs,
  // until the script ends. The connection is closed after it.
  void on_connection(const std::function<void(int fd)>& script);
  // Sends `request` and reads the reply to its end.
  Reply exchange(std::string request);
  // Reads `fd`, a connection to the server made before, to its end while the engine runs.
  Reply read_while_serving(int fd);
  // The files of the download folder, by name, with their contents.
  std::map<std::string, std::string> saved_files() const;
  // The upload rows clients see now.
  std::vector<api::WebUpload> uploads();
  // Every state published as a web_receive event since the server was made, in order; taken
  // as they are published, without running the engine.
  const std::vector<api::WebReceiveState>& published();

 private:
  node::testing::TestEngines engines_;
  node::testing::TestEngine* engine_ = nullptr;
  std::shared_ptr<WebSession> session_;
  std::filesystem::path downloads_;
  std::string base_;  // "/" and the session's token
  std::uint16_t port_ = 0;
  std::optional<async::Broadcast<api::Event>::Receiver> events_;
  std::vector<api::WebReceiveState> published_;
};

// Every web_receive state `events` holds now, in order.
std::vector<api::WebReceiveState> take_published(async::Broadcast<api::Event>::Receiver& events);

}  // namespace vq::web::testing

#endif  // VQ_CORE_WEB_TEST_SERVER_H_
