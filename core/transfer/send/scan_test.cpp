/*
 * Checks scan_name_order and scan_dir against real folders made under a test directory. The name
 * order compares raw bytes, and a name sorts before any longer name it prefixes. scan_dir is
 * checked for a depth-first walk that records each folder before what it holds, for skipping
 * links, pipes and sockets, for lossy UTF-8 in `rel` while `abs` keeps the raw bytes, and for
 * failing when the top cannot be listed.
 */
#include "core/transfer/send/scan.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/platform/test_dir.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

using platform::write_test_file;

// Keeps only the `rel` of each file, in walk order, so a whole walk compares as one list of
// strings.
std::vector<std::string> rels(const std::vector<ScannedFile>& files) {
  std::vector<std::string> out;
  for (const ScannedFile& f : files) out.push_back(f.rel);
  return out;
}

// Bytes are compared without case folding, so "B" (0x42) comes before "a" (0x61). '.' (0x2E) is
// below 'b', so "a.txt" comes before "ab". Digits are below letters. Equal names give false, so
// the order is strict.
TEST(ScanNameOrder, ComparesBytesWithPrefixesFirst) {
  const struct {
    std::string_view a, b;
    bool before;
  } cases[] = {
      {"B", "a", true},  {"a", "a.txt", true}, {"a.txt", "ab", true},   {"2024", "a.jpg", true},
      {"a", "a", false}, {"ab", "a", false},   {"z", "\xC3\xA9", true},  // bytes above 0x7F come
                                                                         // after ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_name_order(c.a, c.b), c.before) << c.a << " < " << c.b;
  }
}

// Files come out in name order with folders entered in place. "2024" sorts before "B.txt", so
// x.jpg comes first, then B.txt, then a.jpg. The empty folder still appears in `dirs`.
TEST(ScanDir, WalksDepthFirstInNameOrder) {
  platform::TestDir dir;
  fs::path photos = dir / "photos";
  fs::create_directories(photos / "2024");
  fs::create_directories(photos / "empty");
  write_test_file(photos / "a.jpg", "aa");
  write_test_file(photos / "B.txt", "b");
  write_test_file(photos / "2024" / "x.jpg", "xxx");

  std::vector<ScannedFile> files;
  std::vector<std::string> dirs;
  // The second argument is the prefix every `rel` and dir entry starts with.
  ASSERT_TRUE(scan_dir(photos, "photos", files, dirs).ok());
  EXPECT_EQ(dirs, (std::vector<std::string>{"photos", "photos/2024", "photos/empty"}));
  EXPECT_EQ(rels(files),
            (std::vector<std::string>{"photos/2024/x.jpg", "photos/B.txt", "photos/a.jpg"}));
  EXPECT_EQ(files[0].abs, (photos / "2024" / "x.jpg").native());
  // Sizes come from the written contents: "xxx" gives 3 and "aa" gives 2.
  EXPECT_EQ(files[0].size, 3u);
  EXPECT_EQ(files[2].size, 2u);
}

// The folder link is not entered, so "elsewhere" never shows in `dirs`.
TEST(ScanDir, SkipsLinksAndEntriesThatAreNotRegularFiles) {
  platform::TestDir dir;
  fs::path top = dir / "top";
  fs::create_directories(top);
  fs::create_directories(dir / "elsewhere");
  write_test_file(top / "kept.txt", "k");
  fs::create_symlink(top / "kept.txt", top / "file-link");
  fs::create_directory_symlink(dir / "elsewhere", top / "dir-link");
  ASSERT_EQ(::mkfifo((top / "pipe").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = (top / "sock").native();
  // `addr` is zeroed and the copy stops short of `sun_path`'s end, so the path stays
  // NUL-terminated.
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  sock_path.copy(addr.sun_path, sock_path.size());
  // Binding creates the socket entry that the walk must skip.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(sock);

  std::vector<ScannedFile> files;
  std::vector<std::string> dirs;
  ASSERT_TRUE(scan_dir(top, "top", files, dirs).ok());
  EXPECT_EQ(dirs, std::vector<std::string>{"top"});
  EXPECT_EQ(rels(files), std::vector<std::string>{"top/kept.txt"});
}

TEST(ScanDir, NamesThatAreNotUtf8AreReplacedInRelOnly) {
  platform::TestDir dir;
  fs::path top = dir / "top";
  fs::create_directories(top);
  write_test_file(top / "bad\xFF.txt", "x");
  std::vector<ScannedFile> files;
  std::vector<std::string> dirs;
  ASSERT_TRUE(scan_dir(top, "top", files, dirs).ok());
  ASSERT_EQ(files.size(), 1u);
  // Only the byte that is not UTF-8 is replaced in `rel`. The rest of the name is unchanged.
  EXPECT_EQ(files[0].rel, "top/bad\xEF\xBF\xBD.txt");
  // `abs` keeps the raw bytes, so the file can still be opened.
  EXPECT_EQ(files[0].abs, (top / "bad\xFF.txt").native());
}

TEST(ScanDir, AFolderThatCannotBeListedFailsTheWalk) {
  platform::TestDir dir;
  std::vector<ScannedFile> files;
  std::vector<std::string> dirs;
  Status st = scan_dir(dir / "missing", "missing", files, dirs);
  ASSERT_FALSE(st.ok());
  // The message has no path in it. build_send_selection adds that itself.
  EXPECT_EQ(st.to_string(), "No such file or directory");
  // The top is recorded in `dirs` before listing it, so it stays there when the listing fails.
  EXPECT_EQ(dirs, std::vector<std::string>{"missing"});
}

}  // namespace
}  // namespace vq::transfer
