// The LAN of network namespaces where it cannot be built: the reason is carried, the tests are
// skipped with it, and nothing is left behind.
#include "core/discovery/netns_lan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/test_dir.h"

namespace vq::discovery::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Roots the calling thread at `root`, as a chroot made by debootstrap does: in a mount
// namespace of its own (so nothing below reaches this process's other threads), `root` holds
// the system's folders bound from this one's, and is itself no mount point. Why not, when it
// cannot.
std::optional<std::string> enter_chroot(const fs::path& root) {
  auto failed = [](const std::string& what) { return what + ": " + std::strerror(errno); };
  if (::unshare(CLONE_NEWNS | CLONE_FS) != 0) return failed("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failed("mount --make-rprivate /");
  }
  for (const std::string dir : {"usr", "etc", "dev", "proc", "sys", "run"}) {
    fs::create_directory(root / dir);
    if (::mount(("/" + dir).c_str(), (root / dir).c_str(), nullptr, MS_BIND | MS_REC, nullptr) !=
        0) {
      return failed("mount --rbind /" + dir);
    }
  }
  // Debian's merged /usr.
  for (const std::string link : {"bin", "sbin", "lib", "lib64"}) {
    fs::create_directory_symlink("usr/" + link, root / link);
  }
  fs::create_directories(root / "var");
  fs::create_directory_symlink("/run", root / "var" / "run");
  if (::chroot(root.c_str()) != 0) return failed("chroot");
  if (::chdir("/") != 0) return failed("chdir /");
  return std::nullopt;
}

// This process's namespaces in /run/netns.
std::vector<std::string> namespaces_of_this_process() {
  const std::string prefix = "vqdisc-" + std::to_string(::getpid()) + "-";
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/run/netns", ec)) {
    std::string name = entry.path().filename();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// In a chroot `ip netns add` works but `ip -n` does not: it makes / a slave mount, which fails
// where / is no mount point. The fixture is then unavailable, with the system's reason, and a
// LAN made anyway fails with it; the namespaces it made on the way are deleted.
TEST(NetnsLan, InAChrootItIsUnavailableWithTheReasonAndLeavesNothingBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "a chroot needs root";
  if (std::optional<std::string> why = NetnsLan::unavailable()) GTEST_SKIP() << *why;
  platform::TestDir dir;
  std::optional<std::string> entered;
  std::optional<std::string> unavailable;
  std::string thrown;
  std::thread chrooted([&] {
    entered = enter_chroot(dir.path());
    if (entered) return;
    unavailable = NetnsLan::unavailable();
    try {
      NetnsLan lan;
      lan.add_host({10, 77, 0, 1});
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
  });
  chrooted.join();
  ASSERT_FALSE(entered) << *entered;

  ASSERT_TRUE(unavailable);
  EXPECT_THAT(*unavailable, HasSubstr("cannot build a LAN of network namespaces here: "));
  EXPECT_THAT(*unavailable, HasSubstr(": Invalid argument"));
  EXPECT_THAT(thrown, HasSubstr("could not make the hub: "));
  EXPECT_THAT(thrown, HasSubstr(": Invalid argument"));
  EXPECT_THAT(namespaces_of_this_process(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vq::discovery::testing
