/*
 * Turns a list of paths, as spelled, into an OutgoingJob. add_item makes each path absolute,
 * examines it following links, and rejects a last-component name already taken in the shared
 * `names` set. It then appends a file directly, or walks a folder into `job`. build_send_selection
 * runs add_item in order and stops at the first error, so a partly filled job is dropped. After
 * that it fills in the total, the label, the time and the ids.
 */
#include "core/transfer/send/selection.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "core/node/ids.h"
#include "core/platform/utf8.h"
#include "core/transfer/offer_summary.h"
#include "core/transfer/send/scan.h"

namespace vq::transfer {

namespace fs = std::filesystem;

namespace {

// An empty `spelled` yields a message that starts with ": ".
Status path_error(const std::string& spelled, const std::string& error) {
  return Status::error(spelled + ": " + error);
}

// `spelled` made absolute against the current folder and normalised as text, without a
// trailing separator.
Result<fs::path> absolute_path(const std::string& spelled) {
  // An empty path is rejected before fs::absolute sees it.
  if (spelled.empty()) return path_error(spelled, "cannot make an empty path absolute");
  std::error_code ec;
  fs::path abs = fs::absolute(spelled, ec);
  if (ec) return path_error(spelled, ec.message());
  abs = abs.lexically_normal();
  // "photos/" normalises to "photos/", whose last component is empty.
  while (!abs.has_filename() && abs != abs.root_path()) abs = abs.parent_path();
  return abs;
}

// Adds the item at `spelled` to `job`; `names` holds the names taken so far.
Status add_item(const std::string& spelled, std::set<std::string>& names, OutgoingJob& job) {
  Result<fs::path> abs = absolute_path(spelled);
  if (!abs.ok()) return abs.status();
  struct stat info;
  // stat follows links, so a link to a folder is walked under the link's own name. A dangling link
  // fails here.
  if (::stat(abs->c_str(), &info) != 0) return Status::error("not found: " + spelled);
  if (!abs->has_filename()) return Status::error("cannot send: " + spelled);
  std::string name = platform::utf8_lossy(abs->filename().native());
  // Files and folders share one namespace, and the check is made on the lossy name.
  if (!names.insert(name).second) {
    return Status::error("two items in the selection share the name \"" + name + "\"");
  }
  if (S_ISDIR(info.st_mode)) {
    // scan_dir appends to the job's lists with `name` as the prefix, after whatever earlier items
    // added.
    Status walked = scan_dir(*abs, name, job.files, job.dirs);
    // scan_dir's error does not name the path, so it is added here.
    if (!walked.ok()) return path_error(spelled, walked.to_string());
    job.tops.push_back(ScannedTop{std::move(name), true, abs->native()});
  } else if (S_ISREG(info.st_mode)) {
    job.files.push_back(ScannedFile{name, abs->native(), static_cast<std::uint64_t>(info.st_size)});
    job.tops.push_back(ScannedTop{std::move(name), false, abs->native()});
  } else {
    return Status::error("not a regular file or folder: " + spelled);
  }
  return Status();
}

}  // namespace

Result<OutgoingJob> build_send_selection(std::string tid, std::string peer_id,
                                         std::string peer_name, std::vector<std::string> paths) {
  OutgoingJob job;
  std::set<std::string> names;
  for (const std::string& spelled : paths) {
    // Returns the first failing item's status at once.
    VQ_TRY(add_item(spelled, names, job));
  }
  // Reached only when `paths` is empty, since every successful item adds a top.
  if (job.tops.empty()) return Status::error("nothing to send");
  for (const ScannedFile& file : job.files) job.total += file.size;
  job.label = offer_summary(offer_tops(job.tops), job.files.size());
  job.created = node::now_ms();
  job.tid = std::move(tid);
  job.peer_id = std::move(peer_id);
  job.peer_name = std::move(peer_name);
  return job;
}

}  // namespace vq::transfer
