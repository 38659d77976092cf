// The room the resume records of new devices' partial downloads may take.
//
// Every accepted offer leaves a partial folder whose meta.json is about as large as the offer,
// and an interrupted one stays for a day for its resume. What a device the user has acted
// towards (a saved device) keeps there is never removed to make room for another's record: its
// records are bounded by the free space alone. The records (meta.json and done.log) of devices
// the user has not acted towards, new devices, whose keys anyone can make up, share one quota of
// their own instead, weighed as the other stores of new devices are (choose_room, room.h): the
// new devices of one address hold at most half of the quota, their own oldest records going
// first; beyond the quota in all, records go only from the address holding the most, oldest
// first, and only while it holds more than the asking address will once admitted. So a host
// making up keys from a few addresses makes room out of its own records, never out of the one
// record a first contact holds at its address; when every address holds as little as the asking
// one would, the new record is refused and nothing goes. The folders of receives still running
// count but are never taken.
//
// A record counts the blocks it takes on disk, kRecordBlockBytes at the least for its folder and
// for each of its files: the record of an offer of one empty file is a few hundred bytes, yet a
// folder full of them fills the disk sixty times faster than their bytes say. A folder belongs
// to the remembered device whose id begins with the folder's sender prefix; a folder of a device
// the engine does not remember is a new device's. Whether a device is saved is asked at each
// admission, so one the user acted towards after its record was written counts as saved. A
// folder's address is the one its record was admitted from in this run, else the one last
// remembered for its sender, else none. The folders of no known address, left by devices the
// engine no longer remembers (forgotten to make room for other new devices, say), are weighed
// together as though of one address of their own: each alone would hold too little ever to give
// way, and so many could keep the quota full for the day they stay; together they give way once
// they hold the most.
//
// Threads: any; admissions take turns.
#ifndef VQ_CORE_TRANSFER_RECEIVE_PARTIAL_QUOTA_H_
#define VQ_CORE_TRANSFER_RECEIVE_PARTIAL_QUOTA_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "core/node/guarded.h"

namespace vq::transfer {

// The block of the common Linux file systems: the least a folder or a file that holds anything
// takes on disk.
inline constexpr std::uint64_t kRecordBlockBytes = 4096;

// What the records of the partial folder `folder` take on disk, the folder included, as the
// quota counts them. Blocks on the file system.
std::uint64_t record_blocks(const std::filesystem::path& folder);

// What the engine remembers of a device that may have left partial records.
struct RecordSender {
  bool saved = false;  // the user has acted towards it
  std::string host;    // where it was last met, as text; empty when not known
};

// The remembered devices, by the sender prefix of their ids (partial_folder.h). Where two ids
// share one, the prefix stands for a saved device if either is.
using RecordSenders = std::map<std::string, RecordSender, std::less<>>;

class NewDeviceRecords {
 public:
  // `quota`: the bytes the records of new devices may take in all.
  explicit NewDeviceRecords(std::uint64_t quota) : quota_(quota) {}
  NewDeviceRecords(const NewDeviceRecords&) = delete;
  NewDeviceRecords& operator=(const NewDeviceRecords&) = delete;

  // Makes room, as described above, for the record of `bytes` that a new device at `address`
  // is about to write into the partial folder `folder`, among the partial folders beside it,
  // leaving alone those named in `running`. Returns whether the record fits; it then counts as
  // `address`'s from now on, also before it is on disk. When it does not fit, nothing was
  // removed. Folders and files that cannot be read count as empty. Blocks on the file system.
  bool admit(const std::filesystem::path& folder, std::uint64_t bytes, const std::string& address,
             const RecordSenders& senders, const std::set<std::string>& running);

 private:
  // A record admitted in this run: where from, and the bytes it was counted at.
  struct Admitted {
    std::string address;
    std::uint64_t bytes = 0;
  };

  const std::uint64_t quota_;
  // By folder name. Held throughout an admission, so that two admissions count each other.
  // An entry goes once its folder is gone and no receive runs in it.
  node::Guarded<std::map<std::string, Admitted>> admitted_;
};

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_PARTIAL_QUOTA_H_
