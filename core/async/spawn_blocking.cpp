/*
 * Builds the error Status for an exception escaping blocking work, prefixing exception_text's
 * message.
 */
#include "core/async/spawn_blocking.h"

#include "core/async/exception_text.h"

namespace vq::async::detail {

Status blocking_failure(std::exception_ptr failure) {
  return Status::error("blocking task failed: " + exception_text(failure));
}

}  // namespace vq::async::detail
