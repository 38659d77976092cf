/*
 * Loads libcurl at run time with dlopen and looks up the seven functions the fetcher calls,
 * filling a CurlLibrary. system_curl keeps one such table per process behind a mutex and runs
 * curl_global_init once, before handing the table out. An attempt that fails to load, resolve or
 * initialise leaves the cache empty, so the next call starts over. load_curl_library closes the
 * library again only when a lookup fails.
 */
#include "service/update/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace vq::update {
namespace {

// dlerror's text for the last failure, or `fallback` when it has none.
std::string load_error(const char* fallback) {
  // dlerror returns the text of the latest dl failure and clears it; it is null when nothing
  // failed since the last call, hence the fallback.
  const char* why = ::dlerror();
  return std::string("could not load libcurl: ") + (why != nullptr ? why : fallback);
}

}  // namespace

Result<CurlLibrary> load_curl_library(const char* file) {
  // RTLD_NOW resolves libcurl's own dependencies here, so a broken install fails now rather than
  // at the first call; RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded later.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Status::error(load_error(file));
  CurlLibrary curl;
  bool found = true;
  // After the first miss the remaining lookups are skipped, so dlerror still describes that miss;
  // with libc the message names curl_global_init, the first function looked up.
  auto resolve = [&](auto& function, const char* name) {
    if (!found) return;
    function =
        reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
    found = function != nullptr;
  };
  resolve(curl.global_init, "curl_global_init");
  resolve(curl.easy_init, "curl_easy_init");
  resolve(curl.easy_setopt, "curl_easy_setopt");
  resolve(curl.easy_perform, "curl_easy_perform");
  resolve(curl.easy_getinfo, "curl_easy_getinfo");
  resolve(curl.easy_strerror, "curl_easy_strerror");
  resolve(curl.easy_cleanup, "curl_easy_cleanup");
  if (!found) {
    // The message is built before dlclose, which could otherwise replace the pending dlerror text.
    Status missing = Status::error(load_error("a function is missing"));
    ::dlclose(library);
    return missing;
  }
  return curl;
}

Result<CurlLibrary> system_curl() {
  static std::mutex mutex;
  static std::optional<CurlLibrary> loaded;
  std::lock_guard lock(mutex);
  if (!loaded) {
    VQ_ASSIGN_OR_RETURN(CurlLibrary curl, load_curl_library("libcurl.so.4"));
    // Once per process, before any other call into libcurl, and not beside another thread's
    // call: the mutex sees to both.
    CURLcode set_up = curl.global_init(CURL_GLOBAL_DEFAULT);
    if (set_up != CURLE_OK) {
      return Status::error(std::string("libcurl could not start: ") + curl.easy_strerror(set_up));
    }
    // Cached only once global_init has succeeded; the struct holds plain function pointers, so
    // later calls return copies of the same table.
    loaded = curl;
  }
  return *loaded;
}

}  // namespace vq::update
