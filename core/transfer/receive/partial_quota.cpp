#include "core/transfer/receive/partial_quota.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/transfer/receive/partial_folder.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// One of the device's partial folders that may go.
struct Held {
  fs::path folder;
  fs::file_time_type written;  // of its meta.json
  std::uint64_t bytes = 0;     // of its records
};

std::uint64_t size_of(const fs::path& file) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

}  // namespace

bool make_room_for_record(const fs::path& download_dir, std::uint64_t bytes,
                          const std::set<std::string>& running, std::uint64_t quota) {
  std::uint64_t total = bytes;
  std::vector<Held> others;
  std::error_code ec;
  for (fs::directory_iterator it(partial_root(download_dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().native();
    Held held{
        it->path(), {}, size_of(it->path() / kMetaFileName) + size_of(it->path() / kDoneLogName)};
    total += held.bytes;
    if (running.contains(name)) continue;
    std::error_code no_time;
    held.written = fs::last_write_time(it->path() / kMetaFileName, no_time);
    others.push_back(std::move(held));
  }
  std::sort(others.begin(), others.end(),
            [](const Held& a, const Held& b) { return a.written < b.written; });
  for (const Held& oldest : others) {
    if (total <= quota) break;
    remove_partial_folder(oldest.folder);
    total -= oldest.bytes;
  }
  return total <= quota;
}

}  // namespace vq::transfer
