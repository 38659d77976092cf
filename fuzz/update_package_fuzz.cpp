// Feeds arbitrary archives to the update package reader: it must refuse or unpack, never
// crash, and write nothing but the two executables, each a regular file of mode 0755 no
// larger than the archive, into the folder it is given; an archive it accepts gave both.
//
// The archive is written to a memory file, read through its /proc/self/fd path, and unpacked
// into a folder in /dev/shm where there is one, so that no input waits on a disk's sync.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "service/update/package.h"

namespace {

namespace fs = std::filesystem;

struct Place {
  fs::path work;  // holds `out` and nothing else
  fs::path out;
  int archive = -1;
  fs::path archive_path;

  Place() {
    std::error_code ec;
    fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "vq-update-package-fuzz-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    work = pattern;
    out = work / "out";
    fs::create_directory(out);
    archive = ::memfd_create("package", MFD_CLOEXEC);
    if (archive < 0) std::abort();
    archive_path = "/proc/self/fd/" + std::to_string(archive);
  }
  ~Place() {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Place place;
  if (::ftruncate(place.archive, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(place.archive, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }

  vq::Status unpacked = vq::update::unpack_package(place.archive_path, place.out);

  for (const fs::directory_entry& e : fs::directory_iterator(place.work)) {
    if (e.path() != place.out) std::abort();
  }
  int found = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(place.out)) {
    std::string name = e.path().filename().native();
    if (name != vq::update::kClientExe && name != vq::update::kServiceExe) std::abort();
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
    if (static_cast<std::size_t>(st.st_size) > size) std::abort();
    if (unpacked.ok() && (st.st_mode & 07777) != 0755) std::abort();
    ++found;
  }
  if (unpacked.ok() && found != 2) std::abort();
  std::vector<fs::path> written;
  for (const fs::directory_entry& e : fs::directory_iterator(place.out))
    written.push_back(e.path());
  for (const fs::path& p : written) fs::remove(p);
  return 0;
}
