#include "core/transfer/receive/partial_quota.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/transfer/receive/partial_folder.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// A partial folder of a new device, as the quota counts it.
struct Held {
  std::string name;
  std::string prefix;          // of its sender's id
  fs::path folder;             // empty while its receive has not made it yet
  fs::file_time_type written;  // of its meta.json
  std::uint64_t bytes = 0;     // the blocks of its records
  std::string address;         // empty: not known
  bool admitted = false;       // in this run, from `address`
  bool running = false;
  bool goes = false;
};

// What `bytes` of a file take on disk: whole blocks, one at the least.
std::uint64_t blocks_for(std::uint64_t bytes) {
  std::uint64_t blocks = bytes / kRecordBlockBytes + (bytes % kRecordBlockBytes == 0 ? 0 : 1);
  return std::max<std::uint64_t>(blocks, 1) * kRecordBlockBytes;
}

// What `file` takes on disk; nothing when it is missing or cannot be read.
std::uint64_t file_blocks(const fs::path& file) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : blocks_for(size);
}

// What the records of the partial folder `folder` take on disk, the folder included.
std::uint64_t record_blocks(const fs::path& folder) {
  return kRecordBlockBytes + file_blocks(folder / kMetaFileName) +
         file_blocks(folder / kDoneLogName);
}

}  // namespace

bool NewDeviceRecords::admit(const fs::path& folder, std::uint64_t bytes,
                             const std::string& address, const RecordSenders& senders,
                             const std::set<std::string>& running) {
  auto admitted = admitted_.lock();
  const std::string own = folder.filename().native();
  const std::uint64_t cost = kRecordBlockBytes + blocks_for(bytes);

  std::map<std::string, Held> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().native();
    std::optional<std::string_view> prefix = folder_sender_prefix(name);
    if (!prefix || name == own) continue;
    Held& h = found[name];
    h.prefix = *prefix;
    h.folder = it->path();
    h.bytes = record_blocks(it->path());
    std::error_code no_time;
    h.written = fs::last_write_time(it->path() / kMetaFileName, no_time);
  }
  for (auto it = admitted->begin(); it != admitted->end();) {
    const bool on_disk = found.contains(it->first);
    if (!on_disk && !running.contains(it->first)) {
      it = admitted->erase(it);
      continue;
    }
    if (it->first != own) {
      Held& h = found[it->first];
      if (!on_disk) {
        h.prefix = sender_prefix(it->first);
        h.written = fs::file_time_type::max();  // being made now
      }
      h.bytes = std::max(h.bytes, it->second.bytes);
      h.address = it->second.address;
      h.admitted = true;
    }
    ++it;
  }

  std::vector<Held> held;
  for (auto& [name, h] : found) {
    auto sender = senders.find(h.prefix);
    if (sender != senders.end() && sender->second.saved) continue;
    if (!h.admitted && sender != senders.end()) h.address = sender->second.host;
    h.name = name;
    h.running = running.contains(name);
    held.push_back(std::move(h));
  }
  std::stable_sort(held.begin(), held.end(),
                   [](const Held& a, const Held& b) { return a.written < b.written; });

  // The address's own oldest make room within its half first, then the oldest of any within
  // the whole.
  auto ours = [&address](const Held& h) { return !address.empty() && h.address == address; };
  std::uint64_t total = cost;
  std::uint64_t mine = address.empty() ? 0 : cost;
  for (const Held& h : held) {
    total += h.bytes;
    if (ours(h)) mine += h.bytes;
  }
  auto drop = [&](Held& h) {
    h.goes = true;
    total -= h.bytes;
    if (ours(h)) mine -= h.bytes;
  };
  const std::uint64_t share = quota_ / 2;
  for (Held& h : held) {
    if (mine <= share) break;
    if (!h.running && ours(h)) drop(h);
  }
  for (Held& h : held) {
    if (total <= quota_) break;
    if (!h.running && !h.goes) drop(h);
  }
  if (mine > share || total > quota_) return false;

  for (const Held& h : held) {
    if (!h.goes) continue;
    remove_partial_folder(h.folder);
    admitted->erase(h.name);
  }
  (*admitted)[own] = Admitted{address, cost};
  return true;
}

}  // namespace vq::transfer
