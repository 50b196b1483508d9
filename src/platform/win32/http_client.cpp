// HTTP GET through WinHTTP in synchronous mode. WinHTTP bounds each phase
// (resolve, connect, send, wait for the answer, each read) separately, so
// before each call the time left until the request's deadline becomes the
// limit of its phases. (The send call holds resolve, connect and send, each
// bounded by that one value: only a slow resolve followed by a slow connect
// can stretch a request past its time-out.) The receive-response limit must be set explicitly: some
// WinHTTP versions default it to infinite, and a server that accepts and
// never answers would hold the caller forever.
#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <type_traits>

#include "base/log.h"
#include "platform/system_info.h"
#include "platform/win32/wide.h"

namespace norv {
namespace {

struct TInternetDeleter {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using TInternetHandle = std::unique_ptr<std::remove_pointer_t<HINTERNET>, TInternetDeleter>;

/// The parts of a URL that WinHTTP wants separately.
struct TUrlParts {
  bool Secure = false;
  std::wstring Host;
  INTERNET_PORT Port = 0;
  std::wstring PathAndQuery;
};

bool SplitUrl(const std::string& url, TUrlParts& parts) {
  std::wstring wide = Widen(url);
  URL_COMPONENTS c = {};
  c.dwStructSize = sizeof(c);
  c.dwSchemeLength = static_cast<DWORD>(-1);
  c.dwHostNameLength = static_cast<DWORD>(-1);
  c.dwUrlPathLength = static_cast<DWORD>(-1);
  c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c)) return false;
  if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) return false;
  if (c.lpszHostName == nullptr || c.dwHostNameLength == 0) return false;
  parts.Secure = c.nScheme == INTERNET_SCHEME_HTTPS;
  parts.Host.assign(c.lpszHostName, c.dwHostNameLength);
  parts.Port = c.nPort;
  if (c.lpszUrlPath) parts.PathAndQuery.assign(c.lpszUrlPath, c.dwUrlPathLength);
  if (c.lpszExtraInfo) parts.PathAndQuery.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (parts.PathAndQuery.empty()) parts.PathAndQuery = L"/";
  return true;
}

/// Milliseconds left until a deadline of GetTickCount64; 0 once it passed.
class TDeadline {
 public:
  explicit TDeadline(int timeoutMs) : End_(GetTickCount64() + static_cast<ULONGLONG>(timeoutMs)) {}
  int LeftMs() const {
    ULONGLONG now = GetTickCount64();
    return now >= End_ ? 0 : static_cast<int>(End_ - now);
  }

 private:
  ULONGLONG End_;
};

/// Gives the next phase of `request` the time left; false once none is left.
bool LimitNextPhase(HINTERNET request, const TDeadline& deadline) {
  int left = deadline.LeftMs();
  if (left <= 0) {
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  DWORD ms = static_cast<DWORD>(left);
  return WinHttpSetTimeouts(request, left, left, left, left) &&
         WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof(ms));
}

void SetRedirectPolicy(HINTERNET request) {
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  DWORD maxRedirects = 10;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy)) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects, sizeof(maxRedirects)))
    PlatformLogF(llDebug, "HttpGet: redirect options not taken (error %)", GetLastError());
}

bool ReadStatus(HINTERNET request, int& status) {
  DWORD code = 0;
  DWORD size = sizeof(code);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  status = static_cast<int>(code);
  return status > 0;
}

bool ReadBody(HINTERNET request, const TDeadline& deadline, std::string& body) {
  char buffer[4096];
  while (body.size() < HttpMaxBodyBytes) {
    DWORD got = 0;
    if (!LimitNextPhase(request, deadline) || !WinHttpReadData(request, buffer, sizeof(buffer), &got)) return false;
    if (got == 0) return true;
    size_t room = HttpMaxBodyBytes - body.size();
    body.append(buffer, got < room ? got : room);
  }
  return true;
}

/// The error of the call that just failed; never 0, so it reads as a failure.
DWORD FailureCode() {
  DWORD error = GetLastError();
  return error != 0 ? error : ERROR_GEN_FAILURE;
}

/// The request itself: 0, or the error of the step that failed (taken before
/// the handles close, which may overwrite the thread's last error).
DWORD RunGet(const TUrlParts& url, int timeoutMs, int& status, std::string* body) {
  TDeadline deadline(timeoutMs);
  TInternetHandle session(WinHttpOpen(Widen(HttpUserAgent()).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return FailureCode();
  TInternetHandle connection(WinHttpConnect(session.get(), url.Host.c_str(), url.Port, 0));
  if (!connection) return FailureCode();
  TInternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", url.PathAndQuery.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             url.Secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return FailureCode();
  SetRedirectPolicy(request.get());
  if (!LimitNextPhase(request.get(), deadline) ||
      !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return FailureCode();
  if (!LimitNextPhase(request.get(), deadline) || !WinHttpReceiveResponse(request.get(), nullptr))
    return FailureCode();
  if (!ReadStatus(request.get(), status)) return FailureCode();
  if (body != nullptr && !ReadBody(request.get(), deadline, *body)) return FailureCode();
  return 0;
}

}  // namespace

int HttpGet(const std::string& url, int timeoutMs, std::string* body, std::string* errorText) {
  if (body) body->clear();
  if (errorText) errorText->clear();
  TUrlParts parts;
  if (!SplitUrl(url, parts)) {
    PlatformLogF(llDebug, "HttpGet failed: not an http or https URL");
    if (errorText) *errorText = "not an http or https URL";
    return HttpFailureStatus;
  }
  int status = HttpFailureStatus;
  DWORD error = RunGet(parts, timeoutMs > 0 ? timeoutMs : HttpDefaultTimeoutMs, status, body);
  if (error != 0) {
    // The codes differ between WinHTTP versions (a time-out may come back as
    // a raw socket error), so every failure is the same failure here.
    PlatformLogF(llDebug, "HttpGet failed as error %", static_cast<unsigned long>(error));
    if (errorText)
      *errorText = error == ERROR_WINHTTP_TIMEOUT ? std::string("timed out")
                                                  : Fmt("error % (%)", static_cast<unsigned long>(error),
                                                        OsErrorText(static_cast<int>(error)));
    if (body) body->clear();
    return HttpFailureStatus;
  }
  return status;
}

}  // namespace norv
