// Result<T>: a value of T or an error Status.
#ifndef VQ_CORE_BASE_RESULT_H_
#define VQ_CORE_BASE_RESULT_H_

#include <cassert>
#include <utility>
#include <variant>

#include "core/base/status.h"

namespace vq {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // REQUIRES: !status.ok().
  Result(Status status) : v_(std::in_place_index<1>, std::move(status)) {
    assert(!std::get<1>(v_).ok());
  }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; an ok Status when a value is held.
  Status status() const { return ok() ? Status() : std::get<1>(v_); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace vq

// Declares `lhs` from the value of the Result `expr`, or returns its error from the enclosing
// function. Not for coroutines.
#define VQ_CONCAT_INNER_(a, b) a##b
#define VQ_CONCAT_(a, b) VQ_CONCAT_INNER_(a, b)
#define VQ_ASSIGN_OR_RETURN(lhs, expr) \
  VQ_ASSIGN_OR_RETURN_IMPL_(VQ_CONCAT_(vq_result_, __LINE__), lhs, expr)
#define VQ_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                              \
  if (!tmp.ok()) return tmp.status();             \
  lhs = std::move(tmp).value()

#endif  // VQ_CORE_BASE_RESULT_H_
