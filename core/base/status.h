// Status: the one error type of vq.
//
// A Status is either ok (cheap: a null pointer) or an error made of a short text, a kind that
// callers may branch on, the operating-system error number when the failure came from the
// system, and an optional cause. Displayed, the chain reads "outer: inner: innermost".
//
// Status values are immutable and cheap to copy (the error is shared); they may be passed
// between threads.
#ifndef VQ_CORE_BASE_STATUS_H_
#define VQ_CORE_BASE_STATUS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vq {

// What callers branch on. The I/O kinds mirror the ones the engine reports; everything that
// is not an I/O failure is kOther.
enum class ErrorKind : std::uint8_t {
  kOther,
  kInvalidData,
  kTimedOut,
  kUnexpectedEof,
  kWriteZero,
  kNotFound,
  kAlreadyExists,
  kPermissionDenied,
  kOs,              // any other operating-system error; os_error() holds its number
  kAlreadyRunning,  // another engine holds the data directory's lock
};

class [[nodiscard]] Status {
 public:
  // An ok status.
  Status() = default;

  // An error of kind kOther with the given text.
  static Status error(std::string text);
  // An error of the given kind with the given text.
  static Status io(ErrorKind kind, std::string text);
  // The operating system's error `err` (an errno value) with the system's own text; its kind
  // is derived from the number (ENOENT is kNotFound, and so on).
  static Status os(int err);

  bool ok() const { return rep_ == nullptr; }

  // REQUIRES: !ok(). A new error whose text is `text` and whose cause is this error. The kind
  // and operating-system number of this error are kept, so callers can still branch on them.
  Status wrap(std::string text) const;

  // The kind of the error; kOther when ok.
  ErrorKind kind() const;
  // The errno value behind the error, or 0.
  int os_error() const;
  // The error's own text without its causes; empty when ok.
  std::string_view text() const;
  // The cause, or nullptr.
  const Status* cause() const;
  // The whole chain joined by ": "; "ok" when ok.
  std::string to_string() const;

 private:
  struct Rep;
  explicit Status(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

}  // namespace vq

// Returns the status of `expr` from the enclosing function when it is an error.
// Not for coroutines, which must co_return.
#define VQ_TRY(expr)                                 \
  do {                                               \
    ::vq::Status vq_try_status_ = (expr);            \
    if (!vq_try_status_.ok()) return vq_try_status_; \
  } while (false)

#endif  // VQ_CORE_BASE_STATUS_H_
