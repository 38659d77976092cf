#include "core/transfer/receive/partial_quota.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/node/room.h"
#include "core/transfer/receive/partial_folder.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// A partial folder, as the quota finds it.
struct Found {
  std::string prefix;          // of its sender's id
  fs::path folder;             // empty while its receive has not made it yet
  fs::file_time_type written;  // of its meta.json
  std::uint64_t bytes = 0;     // the blocks of its records
  std::string address;         // empty: not known
  bool admitted = false;       // in this run, from `address`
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

}  // namespace

std::uint64_t record_blocks(const fs::path& folder) {
  return kRecordBlockBytes + file_blocks(folder / kMetaFileName) +
         file_blocks(folder / kDoneLogName);
}

bool NewDeviceRecords::admit(const fs::path& folder, std::uint64_t bytes,
                             const std::string& address, const RecordSenders& senders,
                             const std::set<std::string>& running) {
  auto admitted = admitted_.lock();
  const std::string own = folder.filename().native();
  const std::uint64_t cost = kRecordBlockBytes + blocks_for(bytes);

  std::map<std::string, Found> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().native();
    std::optional<std::string_view> prefix = folder_sender_prefix(name);
    if (!prefix || name == own) continue;
    Found& h = found[name];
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
      Found& h = found[it->first];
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

  // Weighed as the devices' other stores are: each folder a holding of its address.
  std::vector<node::Holding> held;
  for (auto& [name, h] : found) {
    auto sender = senders.find(h.prefix);
    if (sender != senders.end() && sender->second.saved) continue;
    if (!h.admitted && sender != senders.end()) h.address = sender->second.host;
    node::Holding holding;
    holding.id = name;
    holding.address = h.address;
    holding.may_go = !running.contains(name);
    holding.age = h.written.time_since_epoch().count();
    holding.amount = h.bytes;
    holding.frees = h.bytes;
    held.push_back(std::move(holding));
  }
  const node::Room room =
      node::choose_room(std::move(held), {address, cost}, {quota_, quota_ / 2, 0});
  if (!room.fits) return false;

  for (const std::string& name : room.going) {
    remove_partial_folder(found.at(name).folder);
    admitted->erase(name);
  }
  (*admitted)[own] = Admitted{address, cost};
  return true;
}

}  // namespace vq::transfer
