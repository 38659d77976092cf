/*
 * Builds signed update feeds for tests and serves them over HTTP. TestFeed makes a minisign key
 * pair in its folder at construction. make_package packs two executables with tar and signs the
 * archive, and write_manifest writes manifest.json with that package's size and digest and signs
 * it too. Each tool run goes through run_tool, which fails the test unless the tool exits with
 * code 0. FileServer answers GET requests for files under its root on a loopback port the kernel
 * picks, from its own thread, until its destructor closes a pipe that the thread watches.
 */
#include "service/update/test_feed.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/base/bytes.h"
#include "core/crypto/sha256.h"
#include "core/platform/files.h"
#include "core/platform/process.h"

namespace vq::update::testing {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Reads with no size limit. Any read failure, including a missing file, gives the empty string, so
// a caller cannot tell a missing file from an empty one.
std::string text_of(const fs::path& path) {
  Result<std::string> text = platform::read_file(path, std::numeric_limits<std::size_t>::max());
  return text.ok() ? *std::move(text) : std::string();
}

void write_program(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

void run_tool(const std::vector<std::string>& argv) {
  // The limit only keeps a hung tool from hanging the test: stripping the sanitizer build's
  // programs, on a machine busy with a whole test run four times over, took more than 20 s.
  Result<platform::CapturedRun> run = platform::run_captured(
      argv[0], {argv.begin() + 1, argv.end()}, 4096, std::chrono::seconds(120));
  // The command line is joined only to label the failure message. A run that cannot start fails
  // the test with the run's status; a nonzero exit fails it with the captured output.
  std::string line;
  for (const std::string& a : argv) line += a + " ";
  ASSERT_TRUE(run.ok()) << line << run.status().to_string();
  ASSERT_EQ(run->code, 0) << line << run->out;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Hashes the bytes text_of returns, so an unreadable file gives the digest of no bytes. Each byte
// becomes two lowercase digits, high half first: 0xa3 gives "a3".
std::string sha256_hex_of(const fs::path& path) {
  crypto::Sha256 hash;
  hash.update(bytes_of(text_of(path)));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : hash.finish()) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TestFeed::TestFeed(fs::path dir, std::string key_name)
    : dir_(std::move(dir)), key_name_(std::move(key_name)) {
  // Writes "{key_name}.pub" and "{key_name}.sec" into dir_; public_key and sign later read them
  // from the same paths.
  run_tool({"/usr/bin/minisign", "-G", "-W", "-p", (dir_ / (key_name_ + ".pub")).native(), "-s",
            (dir_ / (key_name_ + ".sec")).native()});
}

std::string TestFeed::public_key() const {
  std::string text = text_of(dir_ / (key_name_ + ".pub"));
  // The key is everything after the first line break, with trailing line breaks dropped. With no
  // line break, find gives npos, npos + 1 wraps to 0, and the whole text is kept.
  std::size_t line = text.find('\n');
  std::string key = text.substr(line + 1);
  while (!key.empty() && key.back() == '\n') key.pop_back();
  return key;
}

void TestFeed::sign(const fs::path& file, bool legacy) const {
  std::vector<std::string> argv = {
      "/usr/bin/minisign", "-S", "-s", (dir_ / (key_name_ + ".sec")).native(), "-m", file.native()};
  if (legacy) argv.push_back("-l");
  run_tool(argv);
}

fs::path TestFeed::make_package(const std::string& name, const fs::path& vq,
                                const fs::path& service) const {
  const fs::path content = dir_ / (name + ".content");
  fs::create_directories(content);
  // overwrite_existing lets the same name be packed again with new executables into the kept
  // content folder.
  fs::copy_file(vq, content / "vq", fs::copy_options::overwrite_existing);
  fs::copy_file(service, content / "parcelwick-service", fs::copy_options::overwrite_existing);
  const fs::path package = dir_ / name;
  run_tool({"/usr/bin/tar", "--format=ustar", "-cf", package.native(), "-C", content.native(), "vq",
            "parcelwick-service"});
  sign(package);
  return package;
}

fs::path TestFeed::write_manifest(const ManifestFields& fields, const fs::path& package,
                                  const std::string& package_url, const std::string& sha256) const {
  std::string notes;
  // Each newline becomes the two characters backslash and n, so multi-line notes stay on one line
  // of the JSON.
  for (char c : fields.notes) notes += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::int64_t expires = fields.expires_at != 0 ? fields.expires_at : now_ms() + 86'400'000;
  const fs::path manifest = dir_ / "manifest.json";
  // The size and digest are read from the package as it is on disk now, so the package must be
  // finished first. A non-empty sha256 argument replaces the real digest.
  std::ofstream(manifest) << "{\"version\":\"" << fields.version << "\",\"date\":\"2025-03-01\","
                          << "\"notes\":\"" << notes << "\",\"package\":\"" << package_url
                          << "\",\"size\":" << fs::file_size(package) << ",\"sha256\":\""
                          << (sha256.empty() ? sha256_hex_of(package) : sha256)
                          << "\",\"expires_at\":" << expires << ",\"page\":\"" << fields.page
                          << "\"}\n";
  sign(manifest);
  return manifest;
}

FileServer::FileServer(fs::path root) : root_(std::move(root)) {
  // A client that goes away mid-answer must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  listener_ = platform::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port zero is left in address, so the kernel picks a free port; getsockname then reads the
  // chosen port back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Returning here leaves no thread started, so the destructor skips the join and base_url
    // reports port 0.
    ADD_FAILURE() << "the test's HTTP server could not listen";
    return;
  }
  port_ = ntohs(address.sin_port);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the test's HTTP server";
    return;
  }
  stop_read_ = platform::Fd(ends[0]);
  stop_write_ = platform::Fd(ends[1]);
  thread_ = std::thread([this] { serve(); });
}

FileServer::~FileServer() {
  stop_write_.reset();  // the reader sees the end of the pipe
  // Closing the write end first is what wakes poll in serve. Joining before that would wait
  // forever.
  if (thread_.joinable()) thread_.join();
}

std::string FileServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void FileServer::serve() {
  for (;;) {
    // Both descriptors are watched with no timeout. Connections are answered one at a time on this
    // thread, so a slow client delays the next one.
    pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) continue;
    // Stop is checked before accepting, so a connection still waiting at shutdown gets no answer.
    if (watched[1].revents != 0) return;
    platform::Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) continue;
    // A client that stops asking or reading must not hold this thread, and with it the
    // test's end, for longer than this; a reader only slowed by a busy machine is given as
    // long as the fetcher gives a stalled server.
    const timeval ask_limit{10, 0};
    const timeval read_limit{60, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &ask_limit, sizeof ask_limit);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &read_limit, sizeof read_limit);
    answer(connection.get());
  }
}

void FileServer::answer(int connection) const {
  std::string head;
  char buffer[1024];
  // Reads until the blank line that ends the head, or until at least 16 KiB have arrived. A closed
  // connection, an error or the 10 s receive limit ends the connection with no answer.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16 * 1024) {
    ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  std::string target;
  // The second whitespace-separated word is the target: "GET /pkg.tar HTTP/1.1" gives "/pkg.tar",
  // which is opened as root_ / "pkg.tar" once the leading slash is dropped.
  std::istringstream(head) >> target >> target;
  platform::Fd file;
  if (target.find("..") == std::string::npos) {
    file = platform::Fd(::open((root_ / target.substr(1)).c_str(), O_RDONLY | O_CLOEXEC));
  }
  struct stat st {};
  // A target holding "..", a missing file, a failed fstat, or anything that is not a regular file,
  // such as a folder, gets an empty 404.
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    (void)platform::write_all(
        connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // The body goes from the file as it is read: a package of sanitizer builds (hundreds of
  // megabytes) read and copied whole first kept a loaded machine's fetcher waiting for its
  // first byte past its stall limit.
  if (!platform::write_all(connection,
                           "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                               "\r\nConnection: close\r\n\r\n")
           .ok()) {
    return;
  }
  off_t offset = 0;
  // sendfile advances offset itself, so the loop resends the rest after a partial write and
  // retries an interrupted call. Any other error, or a zero return, ends the answer early.
  while (offset < st.st_size) {
    ssize_t sent =
        ::sendfile(connection, file.get(), &offset, static_cast<std::size_t>(st.st_size - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
  }
}

}  // namespace vq::update::testing
