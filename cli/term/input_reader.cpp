/*
 * Runs the terminal input loop on its own thread. start() makes a stop pipe and the thread. run()
 * polls the terminal and the pipe, feeds the bytes it reads to an InputDecoder, and hands each
 * decoded event to deliver. stop() writes one byte to the pipe, which ends run() at its next poll,
 * and then joins the thread.
 */
#include "cli/term/input_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/term/input_decoder.h"

namespace vq::term {

Result<std::unique_ptr<InputReader>> InputReader::start(int fd, Deliver deliver,
                                                        InputTuning tuning) {
  // ends[0] is the read end that run() polls, and ends[1] is the end stop() writes to. O_CLOEXEC
  // keeps both out of any program this process executes.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return Status::os(errno).wrap("could not start reading the terminal");
  }
  auto reader =
      std::make_unique<InputReader>(Token{}, fd, platform::Fd(ends[0]), platform::Fd(ends[1]));
  // std::thread reports a failed start by throwing std::system_error. The error becomes a Status,
  // and the reader is destroyed with no joinable thread, so stop() does nothing.
  try {
    reader->thread_ = std::thread(&InputReader::run, reader.get(), std::move(deliver), tuning);
  } catch (const std::system_error& e) {
    return Status::os(e.code().value()).wrap("could not start reading the terminal");
  }
  return reader;
}

InputReader::InputReader(Token, int fd, platform::Fd stop_read, platform::Fd stop_write)
    : fd_(fd), stop_read_(std::move(stop_read)), stop_write_(std::move(stop_write)) {}

InputReader::~InputReader() { stop(); }

void InputReader::stop() {
  if (!thread_.joinable()) return;
  const char byte = 0;
  // Retries only on EINTR. The one byte makes the pipe's read end readable, and that is what wakes
  // run().
  while (::write(stop_write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void InputReader::run(Deliver deliver, InputTuning tuning) {
  InputDecoder decoder;
  std::vector<Event> events;
  char buffer[4096];
  for (;;) {
    // -1 waits without a limit. A pending escape or paste end gets the tuned wait instead, so a
    // timeout (ready == 0) can let idle() complete it.
    int timeout_ms = -1;
    switch (decoder.pending()) {
      case InputDecoder::Pending::kNone:
        break;
      case InputDecoder::Pending::kEscape:
        timeout_ms = static_cast<int>(tuning.escape_wait.count());
        break;
      case InputDecoder::Pending::kPasteEnd:
        timeout_ms = static_cast<int>(tuning.paste_end_wait.count());
        break;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A byte on the stop pipe ends the loop before any more terminal input is read.
    if (fds[1].revents != 0) return;
    if (ready == 0) {
      decoder.idle(events);
    } else {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n == 0) return;  // the terminal is gone
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), events);
    }
    // A false from deliver drops the remaining events and returns. Returning destroys deliver on
    // this thread.
    for (Event& e : events) {
      if (!deliver(std::move(e))) return;
    }
    events.clear();
  }
}

}  // namespace vq::term
