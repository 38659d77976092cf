// ScopedEnv: sets (or, with nullptr, unsets) an environment variable until the value dies.
// For single-threaded tests only: the environment is process-wide.
#ifndef VQ_CORE_PLATFORM_SCOPED_ENV_H_
#define VQ_CORE_PLATFORM_SCOPED_ENV_H_

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vq::platform {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_SCOPED_ENV_H_
