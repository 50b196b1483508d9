/*
 * Runs curl_global_init a single time per process through std::call_once; a failure is only
 * logged, never returned.
 */
#include "platform/posix/curl_global.h"

#include <mutex>

#include "base/log.h"

namespace norv {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) PlatformLogF(llError, "curl_global_init failed as %", curl_easy_strerror(rc));
  });
}

}  // namespace norv
