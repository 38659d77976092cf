// How core/async words an exception that escaped a task or blocking work.
#ifndef VQ_CORE_ASYNC_EXCEPTION_TEXT_H_
#define VQ_CORE_ASYNC_EXCEPTION_TEXT_H_

#include <exception>
#include <string>

namespace vq::async::detail {

// The exception's what(), on one line; "unknown exception" when it is no std::exception.
// REQUIRES: failure != nullptr.
std::string exception_text(const std::exception_ptr& failure);

// True for std::system_error(asio::error::operation_aborted): the end of a cancelled wait.
// REQUIRES: failure != nullptr.
bool is_cancellation(const std::exception_ptr& failure);

}  // namespace vq::async::detail

#endif  // VQ_CORE_ASYNC_EXCEPTION_TEXT_H_
