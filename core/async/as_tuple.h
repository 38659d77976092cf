// kAsTuple: the completion token of an awaited Asio operation that hands back its error code
// with its result, rather than throwing it.
#ifndef VQ_CORE_ASYNC_AS_TUPLE_H_
#define VQ_CORE_ASYNC_AS_TUPLE_H_

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace vq::async {

inline constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_AS_TUPLE_H_
