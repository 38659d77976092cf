/*
 * Reads RLIMIT_NOFILE with getrlimit and, when the soft limit is below the hard one, sets both to
 * the hard one.
 */
#include "core/platform/descriptor_limit.h"

#include <sys/resource.h>

#include <limits>

namespace vq::platform {
namespace {

std::uint64_t limit_value(rlim_t limit) {
  if (limit == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(limit);
}

}  // namespace

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  // If the limit cannot be read, UINT64_MAX is returned.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::numeric_limits<std::uint64_t>::max();
  // The soft limit already equals the hard one, so there is nothing to set.
  if (limit.rlim_cur == limit.rlim_max) return limit_value(limit.rlim_cur);
  rlimit raised{limit.rlim_max, limit.rlim_max};
  // If raising fails, the soft limit read before is still in force.
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return limit_value(limit.rlim_cur);
  return limit_value(raised.rlim_cur);
}

}  // namespace vq::platform
