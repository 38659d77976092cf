/*
 * Turns an escaped exception into text by rethrowing it and catching it by type. It also tells
 * apart the operation_aborted error that a cancelled wait ends with.
 */
#include "core/async/exception_text.h"

#include <asio/error.hpp>
#include <system_error>

namespace vq::async::detail {

std::string exception_text(const std::exception_ptr& failure) {
  std::string what;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  // Newlines and carriage returns become spaces so the text stays on one line.
  for (char& c : what) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return what;
}

bool is_cancellation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& e) {
    // Any other system_error code counts as a failure, not a cancellation.
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace vq::async::detail
