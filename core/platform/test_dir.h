// TestDir: a fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in
// it when the value dies; and where to make one that another user must reach. For tests
// only.
#ifndef VQ_CORE_PLATFORM_TEST_DIR_H_
#define VQ_CORE_PLATFORM_TEST_DIR_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vq::platform {

// The folder test folders go in: $TMPDIR, else /tmp.
inline std::filesystem::path test_dir_parent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// Whether users other than the owners may pass through every folder from the root down to
// `dir` (its mode bits for others, as a user outside the owning groups sees them).
inline bool others_can_enter(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(dir, ec);
  if (ec) return false;
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) return true;
    at = at.parent_path();
  }
}

// Where to make a test folder that a process of another user must reach: test_dir_parent()
// when others can enter it, else /tmp when they can enter that; nothing when neither.
inline std::optional<std::filesystem::path> parent_others_can_enter() {
  for (const std::filesystem::path& parent : {test_dir_parent(), std::filesystem::path("/tmp")}) {
    if (others_can_enter(parent)) return parent;
  }
  return std::nullopt;
}

// Writes `content` as the whole of the file at `path`, made or emptied first.
inline void write_test_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class TestDir {
 public:
  TestDir() : TestDir(test_dir_parent()) {}
  // A fresh folder in `parent`.
  explicit TestDir(const std::filesystem::path& parent) {
    std::string pattern = (parent / "vq-test-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_TEST_DIR_H_
