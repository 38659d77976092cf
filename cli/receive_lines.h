// ReceiveLines: what vq receive writes about the uploads of the browser upload server, state
// after state.
//
//   ✓ photo.jpg (2.4 MB) from 192.168.1.20         an upload done, once
//   ✗ big.iso: Not enough ...                       failed ("failed" without a reason)
//   ✗ notes.txt: canceled
//   ⬇ photo.jpg  1.2 MB / 2.4 MB (+2 more)          the progress line: the first active upload
//
// An upload is reported finished the first time a state shows it so; one that leaves the
// list unfinished is never reported. Names, addresses and reasons come from browsers and are
// made safe for a terminal. Pure.
#ifndef VQ_CLI_RECEIVE_LINES_H_
#define VQ_CLI_RECEIVE_LINES_H_

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/api/web_receive.h"

namespace vq::cli {

class ReceiveLines {
 public:
  // Starts from the state the server was started with.
  explicit ReceiveLines(api::WebReceiveState first);

  // Takes `state` as the latest and returns the lines of its uploads that finished since the
  // states before, in list order, without line breaks.
  std::vector<std::string> finished_lines(api::WebReceiveState state);

  // The progress line of the latest state, without "\r" or erasing; none when no upload is
  // active.
  std::optional<std::string> progress_line() const;

  // The uploads of the latest state that are active.
  std::size_t active_count() const;

 private:
  api::WebReceiveState latest_;
  std::set<std::string> reported_;
};

}  // namespace vq::cli

#endif  // VQ_CLI_RECEIVE_LINES_H_
