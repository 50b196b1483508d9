// libcurl's one-time global set-up, shared by the HTTP and mail clients.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace norv {

/// curl_global_init once per process (a failure is logged); any thread.
void InitCurlOnce();

struct TCurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using TCurlEasy = std::unique_ptr<CURL, TCurlEasyDeleter>;

}  // namespace norv
