// InputReader: the terminal input thread. It reads the terminal's bytes as they come, decodes
// them (input_decoder.h) and hands each event on, unchanged and unfiltered, until the input
// ends, a read fails, the receiver is gone or the reader is stopped.
//
// It waits with poll(2) on the terminal and on a pipe of its own, so stop() ends it at once;
// while the decoder holds an unfinished escape sequence or paste it waits only as long as the
// tuning says before it lets the decoder complete it.
//
// Threads: made, stopped and destroyed on one thread; `deliver` runs on the reader's thread.
#ifndef VQ_CLI_TERM_INPUT_READER_H_
#define VQ_CLI_TERM_INPUT_READER_H_

#include <chrono>
#include <functional>
#include <thread>

#include "cli/term/event.h"
#include "core/base/result.h"
#include "core/platform/fd.h"

namespace vq::term {

struct InputTuning {
  // How long a lone ESC waits for the rest of a key's sequence before it is the Escape key.
  // Terminals send a sequence in one write; people do not type this fast.
  std::chrono::milliseconds escape_wait{50};
  // How long the input must stay quiet after a paste's end mark before the paste ends there
  // (see input_decoder.h). A terminal writes a paste without pausing.
  std::chrono::milliseconds paste_end_wait{100};
};

class InputReader {
 public:
  // Called on the reader's thread with each event; returns false when nobody takes events any
  // more, which ends the reader. Destroyed on the reader's thread when the reader ends.
  using Deliver = std::function<bool(Event)>;

  // Starts reading `fd`, which must outlive the reader. Fails with the system's error when the
  // thread or its pipe cannot be made.
  static Result<std::unique_ptr<InputReader>> start(int fd, Deliver deliver, InputTuning tuning);

  // Stops and joins the thread.
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Ends the thread and waits for it; later calls do nothing.
  void stop();

 private:
  struct Token {};  // only start() makes one

 public:
  InputReader(Token, int fd, platform::Fd stop_read, platform::Fd stop_write);

 private:
  void run(Deliver deliver, InputTuning tuning);

  int fd_;
  platform::Fd stop_read_;
  platform::Fd stop_write_;
  std::thread thread_;
};

}  // namespace vq::term

#endif  // VQ_CLI_TERM_INPUT_READER_H_
