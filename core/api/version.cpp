#include "core/api/version.h"

// A test build of a newer release defines VQ_VERSION; the shipped programs never do.
#ifndef VQ_VERSION
#define VQ_VERSION "2.0.0-alpha.8"
#endif

namespace vq::api {

const std::string_view kVersion = VQ_VERSION;

}  // namespace vq::api
