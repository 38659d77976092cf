/*
 * Implements Status by sharing one immutable Rep per error: the factories build a Rep with an ok
 * cause, wrap builds a new Rep whose cause is the wrapped Status, and the accessors read the Rep
 * or return ok defaults when it is null. to_string walks the cause chain from the outer text to
 * the innermost.
 */
#include "core/base/status.h"

#include <cerrno>
#include <cstring>

namespace vq {

struct Status::Rep {
  std::string text;
  ErrorKind kind;
  int os_error;
  Status cause;
};

namespace {

// Only these errno values get their own kind; any other number becomes kOs, and os() keeps the
// number itself.
ErrorKind kind_of_errno(int err) {
  switch (err) {
    case ENOENT:
      return ErrorKind::kNotFound;
    case EEXIST:
      return ErrorKind::kAlreadyExists;
    case EACCES:
    case EPERM:
      return ErrorKind::kPermissionDenied;
    case ETIMEDOUT:
      return ErrorKind::kTimedOut;
    default:
      return ErrorKind::kOs;
  }
}

}  // namespace

Status Status::error(std::string text) { return io(ErrorKind::kOther, std::move(text)); }

Status Status::io(ErrorKind kind, std::string text) {
  return Status(std::make_shared<const Rep>(Rep{std::move(text), kind, 0, Status()}));
}

Status Status::os(int err) {
  return Status(
      std::make_shared<const Rep>(Rep{std::strerror(err), kind_of_errno(err), err, Status()}));
}

Status Status::wrap(std::string text) const {
  // Copies kind and os_error from this error so callers can branch on the outermost status.
  return Status(std::make_shared<const Rep>(Rep{std::move(text), kind(), os_error(), *this}));
}

ErrorKind Status::kind() const { return rep_ ? rep_->kind : ErrorKind::kOther; }

int Status::os_error() const { return rep_ ? rep_->os_error : 0; }

std::string_view Status::text() const { return rep_ ? std::string_view(rep_->text) : ""; }

// The factories store a default, ok Status as cause, which is reported as no cause.
const Status* Status::cause() const { return rep_ && !rep_->cause.ok() ? &rep_->cause : nullptr; }

std::string Status::to_string() const {
  if (ok()) return "ok";
  std::string out(rep_->text);
  for (const Status* c = cause(); c != nullptr; c = c->cause()) {
    out += ": ";
    out += c->text();
  }
  return out;
}

}  // namespace vq
