// The TCP probe through libcurl's connect-only mode: its threaded resolver
// bounds name resolution by the time-out too, which getaddrinfo cannot.
#include "platform/tcp_probe.h"

#include <curl/curl.h>

#include "base/log.h"
#include "platform/posix/curl_global.h"

namespace norv {

namespace {

constexpr long kDefaultTimeoutMs = 200;

// The host was checked to hold no URL delimiter, so it can only be a host.
std::string ConnectUrl(const THostPort& peer) {
  bool v6 = peer.Host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + peer.Host + "]" : peer.Host;
  return "http://" + host + ":" + std::to_string(peer.Port) + "/";
}

}  // namespace

bool TcpConnects(const THostPort& peer, int timeoutMs) {
  InitCurlOnce();
  TCurlEasy curl(curl_easy_init());
  if (!curl) {
    PlatformLogF(llError, "TcpConnects: curl_easy_init failed");
    return false;
  }
  const long timeout = timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs;
  std::string url = ConnectUrl(peer);
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);  // the TCP handshake, nothing sent
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, timeout);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");  // the peer itself, never a proxy
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc == CURLE_OK) return true;
  PlatformLogF(llDebug, "TcpConnects %:% failed as % (%)", peer.Host, peer.Port, curl_easy_strerror(rc), errorText);
  return false;
}

}  // namespace norv
