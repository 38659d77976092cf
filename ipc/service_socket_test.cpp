/*
 * Tests service_socket against known hash values, the socket folder chosen from XDG_RUNTIME_DIR,
 * the private folder checks and the peer uid check. The checks needing another user skip unless
 * run as root; the peer check then forks a child that drops to another uid and connects, while the
 * parent accepts the connection and checks it.
 */
#include "ipc/service_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "core/platform/scoped_env.h"
#include "core/platform/test_child.h"
#include "core/platform/test_dir.h"

namespace vq::ipc {
namespace {

namespace fs = std::filesystem;

TEST(Fnv1a64, MatchesTheReferenceValues) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325u);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cu);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8u);
}

TEST(PipeName, HashesThePathTextAsGiven) {
  EXPECT_EQ(pipe_name(""), "parcelwick-v2-cbf29ce484222325");
  EXPECT_EQ(pipe_name("a"), "parcelwick-v2-af63dc4c8601ec8c");
  // The same folder spelt differently is another service.
  const char* spellings[] = {"/home/ann/pw", "/home/ann/pw/", "/home/ann/./pw", "/home/Ann/pw",
                             "pw"};
  for (const char* a : spellings) {
    // Every spelling gives a 30-character name unlike every other; a and b are compared as
    // pointers, which differ for every pair of distinct entries.
    EXPECT_EQ(pipe_name(a).size(), 30u) << a;
    for (const char* b : spellings) {
      if (a != b) {
        EXPECT_NE(pipe_name(a), pipe_name(b)) << a << " " << b;
      }
    }
  }
}

TEST(PipeName, HashesIllFormedBytesAsReplacementCharacters) {
  // Bytes that are not UTF-8 hash as replacement characters, so two different bad bytes, and the
  // encoded replacement character itself, give one name.
  EXPECT_EQ(pipe_name("/srv/a\xff"), pipe_name("/srv/a\xfe"));
  EXPECT_EQ(pipe_name("/srv/a\xff"), pipe_name("/srv/a\xEF\xBF\xBD"));
  EXPECT_NE(pipe_name("/srv/a\xff"), pipe_name("/srv/a"));
}

TEST(SocketDir, FollowsXdgRuntimeDir) {
  const std::string fallback = "/tmp/parcelwick-" + std::to_string(::geteuid());
  {
    platform::ScopedEnv run("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(socket_dir(), "/run/user/1000");
    EXPECT_EQ(service_socket_path("a"), "/run/user/1000/parcelwick-v2-af63dc4c8601ec8c");
  }
  // A null value, an empty one and a relative one all fall back to the per-uid /tmp folder.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "run/relative"}) {
    platform::ScopedEnv run("XDG_RUNTIME_DIR", unusable);
    EXPECT_EQ(socket_dir(), fallback);
  }
}

TEST(CheckPrivateDir, RefusesWhatOthersCouldUse) {
  platform::TestDir dir;
  fs::create_directory(dir / "private");
  ::chmod((dir / "private").c_str(), 0700);
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  // The link points at a private folder yet fails, since lstat sees the link itself.
  fs::create_directory_symlink(dir / "private", dir / "link");
  { std::ofstream(dir / "file") << "x"; }

  EXPECT_TRUE(check_private_dir(dir / "private").ok());
  struct Case {
    const char* name;
    std::string error;
  };
  const Case cases[] = {
      {"open", "open to other users"},
      {"link", "not a folder"},
      {"file", "not a folder"},
  };
  for (const Case& c : cases) {
    Status st = check_private_dir(dir / c.name);
    EXPECT_EQ(st.to_string(), "unsafe socket folder " + (dir / c.name).native() + ": " + c.error);
  }
  // A missing path fails with the lstat error's kind, not with the unsafe-folder text.
  EXPECT_EQ(check_private_dir(dir / "missing").kind(), ErrorKind::kNotFound);
}

TEST(CheckPrivateDir, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  platform::TestDir dir;
  fs::create_directory(dir / "theirs");
  ::chmod((dir / "theirs").c_str(), 0700);
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(check_private_dir(dir / "theirs").to_string(),
            "unsafe socket folder " + (dir / "theirs").native() + ": owned by another user");
}

// A listening socket at `path` that anyone may connect to.
platform::Fd open_listener(const fs::path& path) {
  Result<sockaddr_un> addr = unix_address(path);
  EXPECT_TRUE(addr.ok());
  platform::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // EXPECT rather than ASSERT, since ASSERT cannot return from a function with a value; a failure
  // still fails the test.
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr), 0);
  EXPECT_EQ(::listen(fd.get(), 4), 0);
  return fd;
}

TEST(CheckPeerUid, AcceptsThisUserAndRefusesAnother) {
  platform::TestDir own;
  platform::Fd own_listener = open_listener(own / "s");
  // The connect succeeds before any accept because the listener queues it.
  Result<platform::Fd> ours = connect_unix(own / "s");
  ASSERT_TRUE(ours.ok()) << ours.status().to_string();
  platform::Fd accepted(::accept4(own_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_TRUE(check_peer_uid(accepted.get()).ok());
  EXPECT_TRUE(check_peer_uid(ours->get()).ok());

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // The other user must get through every folder above the socket.
  std::optional<fs::path> parent = platform::parent_others_can_enter();
  if (!parent) {
    GTEST_SKIP() << "another user can enter neither " << platform::test_dir_parent()
                 << " nor /tmp, so cannot reach a socket there";
  }
  platform::TestDir dir(*parent);
  ::chmod(dir.path().c_str(), 0777);
  platform::Fd listener = open_listener(dir / "s");
  ::chmod((dir / "s").c_str(), 0777);
  // Made before the fork: the child may only make async-signal-safe calls.
  const sockaddr_un addr = *unix_address(dir / "s");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on; the alarm ends a child the parent forgot.
    ::alarm(static_cast<unsigned>(platform::testing::kChildLimit.count()));
    // The group goes first, since after setuid the process could no longer change it; exit 2 means
    // either step failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    char byte;
    (void)::read(fd, &byte, 1);  // until the parent has looked and closed
    ::_exit(0);
  }
  if (platform::testing::wait_readable(listener.get(),
                                       "the connection of a process running as another user")) {
    // Accepted only when the listener became readable; check_peer_uid must then refuse the child's
    // connection.
    platform::Fd theirs(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_EQ(check_peer_uid(theirs.get()).to_string(), "peer runs as another user");
  }
  listener.reset();  // the child's connection, accepted or not, ends with it
  std::optional<int> status =
      platform::testing::wait_child(child, "the process running as another user");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "child status " << *status << " (exit 3: it could not connect)";
}

TEST(ConnectUnix, ReportsWhyNobodyAnswers) {
  platform::TestDir dir;
  EXPECT_EQ(connect_unix(dir / "none").status().kind(), ErrorKind::kNotFound);
  { platform::Fd gone = open_listener(dir / "stale"); }
  EXPECT_EQ(connect_unix(dir / "stale").status().os_error(), ECONNREFUSED);
  // With the folder in front, a 120-character name is too long for sun_path, so unix_address fails
  // before any socket is made.
  EXPECT_EQ(unix_address(dir / std::string(120, 'x')).status().to_string(),
            "socket path too long: " + (dir / std::string(120, 'x')).native());
}

}  // namespace
}  // namespace vq::ipc
