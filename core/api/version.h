// The program version every greeting, announcement and snapshot carries, and that vq
// --version and parcelwick-service --version print.
//
// It is defined in version.cpp, fixed when the program is linked: the update tests link the
// same code with another definition to make a newer release of it, and nothing at run time
// can change it.
#ifndef VQ_CORE_API_VERSION_H_
#define VQ_CORE_API_VERSION_H_

#include <string_view>

namespace vq::api {

extern const std::string_view kVersion;

}  // namespace vq::api

#endif  // VQ_CORE_API_VERSION_H_
