// Fd: an owned file descriptor, closed when the value dies.
#ifndef VQ_CORE_PLATFORM_FD_H_
#define VQ_CORE_PLATFORM_FD_H_

#include <utility>

namespace vq::platform {

class Fd {
 public:
  Fd() = default;
  // Takes ownership of `fd` (-1 for none).
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  bool valid() const { return fd_ >= 0; }
  // The descriptor, still owned by this value; -1 when none.
  int get() const { return fd_; }
  // Gives up ownership: returns the descriptor (-1 when none) without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor, if any. A close error is not reported: by then nothing can be done
  // about it, and callers that need their data on disk fsync before.
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_FD_H_
