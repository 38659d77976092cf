// libcurl, loaded when an update is first checked or installed rather than with the program:
// linked in, libcurl and its dependencies (TLS, Kerberos, LDAP, ...) would stay resident in
// every service for the few fetches an update makes.
//
// Any thread.
#ifndef VQ_SERVICE_UPDATE_CURL_LIBRARY_H_
#define VQ_SERVICE_UPDATE_CURL_LIBRARY_H_

#include <curl/curl.h>

#include "core/base/result.h"

namespace vq::update {

// The libcurl functions the fetcher calls, with curl's own signatures.
struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
};

// Loads the shared library `file` and looks its functions up; the library stays loaded. Fails
// with "could not load libcurl: {why}" when the file cannot be loaded or lacks one of them.
Result<CurlLibrary> load_curl_library(const char* file);

// The system's libcurl ("libcurl.so.4"), loaded and set up on the first call that finds it;
// errors as load_curl_library, and a later call tries again.
Result<CurlLibrary> system_curl();

}  // namespace vq::update

#endif  // VQ_SERVICE_UPDATE_CURL_LIBRARY_H_
