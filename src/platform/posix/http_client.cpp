// HTTP GET through libcurl: one easy handle per call, so calls on several
// threads share nothing but the library's one-time global set-up.
#include "platform/http_client.h"

#include <curl/curl.h>

#include <memory>

#include "base/log.h"
#include "platform/posix/curl_global.h"

namespace norv {
namespace {

/// Where the body goes. Without a destination the transfer is cut at the
/// first body byte: the status line and headers are all a probe needs.
struct TBodySink {
  std::string* Body = nullptr;
  bool StoppedOnPurpose = false;
};

size_t OnBodyData(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<TBodySink*>(context);
  size_t bytes = size * count;
  if (bytes == 0) return 0;
  if (sink->Body == nullptr || sink->Body->size() >= HttpMaxBodyBytes) {
    sink->StoppedOnPurpose = true;
    return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
  }
  size_t room = HttpMaxBodyBytes - sink->Body->size();
  sink->Body->append(data, bytes < room ? bytes : room);
  return bytes;
}

bool IsHttpsUrl(const std::string& url) { return StartsWithText(url, "https://"); }

/// curl would guess a scheme for "host/path"; we take none but ours.
bool IsHttpUrl(const std::string& url) { return StartsWithText(url, "http://") || IsHttpsUrl(url); }

void SetRequestOptions(CURL* curl, const std::string& url, long timeoutMs, TBodySink* sink, char* errorText) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Like the Windows client: follow redirections, but never down from https to http.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, IsHttpsUrl(url) ? "https" : "http,https");
  // Signals cannot time out name resolution on a thread; the threaded
  // resolver honours the time-out without them.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBodyData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  static const std::string userAgent = HttpUserAgent();
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
}

}  // namespace

int HttpGet(const std::string& url, int timeoutMs, std::string* body, std::string* error) {
  if (body) body->clear();
  if (error) error->clear();
  if (!IsHttpUrl(url)) {
    PlatformLogF(llDebug, "HttpGet failed: not an http or https URL");
    if (error) *error = "not an http or https URL";
    return HttpFailureStatus;
  }
  InitCurlOnce();
  TCurlEasy curl(curl_easy_init());
  if (!curl) {
    PlatformLogF(llError, "HttpGet: curl_easy_init failed");
    if (error) *error = "curl_easy_init failed";
    return HttpFailureStatus;
  }
  TBodySink sink{body};
  char errorText[CURL_ERROR_SIZE] = {};
  SetRequestOptions(curl.get(), url, timeoutMs > 0 ? timeoutMs : HttpDefaultTimeoutMs, &sink, errorText);
  CURLcode rc = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  bool finished = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.StoppedOnPurpose);
  if (!finished || status <= 0) {
    PlatformLogF(llDebug, "HttpGet failed as % (%)", curl_easy_strerror(rc), errorText);
    if (error) *error = *errorText ? Fmt("% (%)", curl_easy_strerror(rc), errorText) : curl_easy_strerror(rc);
    if (body) body->clear();
    return HttpFailureStatus;
  }
  return static_cast<int>(status);
}

}  // namespace norv
