// The HTTP client: one GET request per call, bounded by a time-out. Serves
// the http/https probes and the URL notifications.
//
// Thread contract: every function may be called from any number of threads
// at once; each call uses its own connection and shares nothing.
#pragma once

#include <cstddef>
#include <string>

namespace norv {

/// The status reported for every failure: malformed or unsupported URL, name
/// resolution, refused connection, TLS or certificate failure, time-out.
constexpr int HttpFailureStatus = -500;

/// Time-out used when a caller passes zero or less: a request never runs
/// without a bound.
constexpr int HttpDefaultTimeoutMs = 200;

/// At most this many bytes of a response body are kept; the rest is dropped.
constexpr std::size_t HttpMaxBodyBytes = 1024 * 1024;

/// Sends a GET for `url` (http:// or https://, any other scheme fails) and
/// returns the status code of the final answer, or HttpFailureStatus.
/// - The whole request, from name resolution to the last byte read, takes
///   about `timeoutMs` at most (on Windows a slow name resolution and a slow
///   connect are bounded one after the other); a server that accepts and
///   never answers gives HttpFailureStatus after about that time.
/// - HTTPS servers are checked with the system's default certificate
///   validation (chain and host name); it is never relaxed.
/// - Redirections are followed (at most 10), never from https to http.
/// - When `body` is given it receives the body of the answer (at most
///   HttpMaxBodyBytes); it is emptied on failure. Without it the body is not
///   read at all.
/// - Every request names us in its User-Agent header (HttpUserAgent).
/// Failures are logged at debug level through the platform log, and their
/// reason given to `error` when there is one (emptied on success).
int HttpGet(const std::string& url, int timeoutMs, std::string* body = nullptr, std::string* error = nullptr);

/// "norvsvc/<version>", the User-Agent of every request.
std::string HttpUserAgent();

}  // namespace norv
