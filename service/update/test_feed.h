// Update feeds made by tests: a minisign key pair made by Debian's minisign tool, files signed
// with it, ustar packages made by tar, manifests, and a small HTTP server on 127.0.0.1. For
// tests only.
#ifndef VQ_SERVICE_UPDATE_TEST_FEED_H_
#define VQ_SERVICE_UPDATE_TEST_FEED_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/fd.h"

namespace vq::update::testing {

// The manifest fields a test chooses; the others follow from the package.
struct ManifestFields {
  std::string version;
  std::string notes = "Faster transfers.\nFewer surprises.";
  std::int64_t expires_at = 0;  // 0: a day from now
  std::string page = "https://example.org/releases";
};

class TestFeed {
 public:
  // Makes a key pair in `dir` (which must exist), named "feed" or `key_name`.
  explicit TestFeed(std::filesystem::path dir, std::string key_name = "feed");

  const std::filesystem::path& dir() const { return dir_; }
  // The public key's base64 line, as update-source.json holds it.
  std::string public_key() const;
  // Signs `file` with this feed's key into "{file}.minisig"; `legacy` signs the file itself
  // rather than its digest.
  void sign(const std::filesystem::path& file, bool legacy = false) const;

  // Makes the package "{name}" in the feed's folder from the executables `vq` and `service`
  // (copied under their package names), signs it and returns its path.
  std::filesystem::path make_package(const std::string& name, const std::filesystem::path& vq,
                                     const std::filesystem::path& service) const;
  // Writes and signs "manifest.json" for `package` (at address `package_url`) and returns its
  // path; `sha256` overrides the package's real digest when not empty.
  std::filesystem::path write_manifest(const ManifestFields& fields,
                                       const std::filesystem::path& package,
                                       const std::string& package_url,
                                       const std::string& sha256 = "") const;

 private:
  std::filesystem::path dir_;
  std::string key_name_;
};

// The bytes of the file at `path`; empty when it cannot be read.
std::string text_of(const std::filesystem::path& path);
// Writes `text` into the file `path` and makes it a program of its owner's.
void write_program(const std::filesystem::path& path, const std::string& text);
// The SHA-256 of the file at `path` in hexadecimal.
std::string sha256_hex_of(const std::filesystem::path& path);
// Runs `argv` (a full program path first) and fails the test unless it ends with code 0.
void run_tool(const std::vector<std::string>& argv);
// Milliseconds since the Unix epoch.
std::int64_t now_ms();

// Serves the files of a folder over HTTP/1.1 on 127.0.0.1, one request per connection, from
// a thread of its own: "GET /{name}" gets the file or 404. Stops when the value dies.
class FileServer {
 public:
  explicit FileServer(std::filesystem::path root);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // "http://127.0.0.1:{port}/"
  std::string base_url() const;

 private:
  void serve();
  void answer(int connection) const;

  std::filesystem::path root_;
  platform::Fd listener_;
  platform::Fd stop_read_;
  platform::Fd stop_write_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace vq::update::testing

#endif  // VQ_SERVICE_UPDATE_TEST_FEED_H_
