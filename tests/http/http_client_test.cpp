/*
 * Tests HttpGet against a local TTestHttpServer. They cover the status it returns, the body and
 * error text it hands back, the User-Agent it sends and a followed redirection. The failure cases
 * are a closed port, a silent server and URLs it refuses, each of which must give
 * HttpFailureStatus. A last test makes four calls from threads at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/test_http_server.h"
#include "platform/http_client.h"
#include "common/tcp_listener.h"

namespace norv {
namespace {

using test::TTestHttpServer;
using TClock = std::chrono::steady_clock;

// Generous: a busy machine or Wine may be slow to start a request.
constexpr int LocalTimeoutMs = 5000;

// Whole milliseconds elapsed on the steady clock since start.
long long MsSince(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

TEST(HttpClientTest, ReturnsTheServersStatus) {
  TTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  server.Answer("/ok", 200, "fine");
  server.Answer("/busy?x=1", 503);
  struct TCase {
    const char* Path;
    int Expected;
  };
  // /missing has no answer set, so the server's 404 must come back as it is. The query in
  // /busy?x=1 must reach the server along with the path.
  for (const TCase& c : {TCase{"/ok", 200}, TCase{"/missing", 404}, TCase{"/busy?x=1", 503}}) {
    EXPECT_EQ(HttpGet(server.Url(c.Path), LocalTimeoutMs), c.Expected) << c.Path;
  }
  EXPECT_EQ(server.Requests().front(), "GET /ok HTTP/1.1");
}

TEST(HttpClientTest, HandsOverTheBodyWhenAsked) {
  TTestHttpServer server;
  server.Answer("/ok", 200, "all well\n");
  // body starts as stale to show that HttpGet overwrites it, and empties it on a 404 that carries
  // no body.
  std::string body = "stale";
  EXPECT_EQ(HttpGet(server.Url("/ok"), LocalTimeoutMs, &body), 200);
  EXPECT_EQ(body, "all well\n");
  body = "stale";
  EXPECT_EQ(HttpGet(server.Url("/nothing"), LocalTimeoutMs, &body), 404);
  EXPECT_EQ(body, "");
}

TEST(HttpClientTest, NamesItselfAndSaysWhyItFailed) {
  TTestHttpServer server;
  ASSERT_NE(server.Port(), 0);
  server.Answer("/ok", 200);
  std::string error = "stale";
  EXPECT_EQ(HttpGet(server.Url("/ok"), LocalTimeoutMs, nullptr, &error), 200);
  EXPECT_EQ(error, "");
  ASSERT_EQ(server.Heads().size(), 1u);
  // The header is looked for between two CRLFs, so it must be a whole line of the head.
  EXPECT_NE(server.Heads()[0].find("\r\nUser-Agent: " + HttpUserAgent() + "\r\n"), std::string::npos)
      << server.Heads()[0];
  EXPECT_EQ(HttpUserAgent().rfind("norvsvc/", 0), 0u) << HttpUserAgent();
  // Both an unsupported scheme and a server that stays silent past 300 ms must fail with a
  // non-empty error.
  for (const std::string& url : {std::string("ftp://127.0.0.1/"), "http://127.0.0.1:" + std::to_string(server.Port()) + "/ok"}) {
    server.SetSilent(true);
    EXPECT_EQ(HttpGet(url, 300, nullptr, &error), HttpFailureStatus) << url;
    EXPECT_NE(error, "") << url;
  }
}

TEST(HttpClientTest, FollowsARedirection) {
  TTestHttpServer server;
  server.Answer("/new", 200, "moved here");
  server.Redirect("/old", 302, server.Url("/new"));
  std::string body;
  EXPECT_EQ(HttpGet(server.Url("/old"), LocalTimeoutMs, &body), 200);
  EXPECT_EQ(body, "moved here");
}

TEST(HttpClientTest, ClosedPortFailsAtOnce) {
  std::uint16_t port = 0;
  {
    // The listener takes a free port and closes at the end of this block, leaving a port that
    // nothing listens on.
    TTcpListener listener;
    ASSERT_TRUE(listener.Listen(0));
    port = listener.Port();
  }
  auto start = TClock::now();
  std::string body = "stale";
  EXPECT_EQ(HttpGet("http://127.0.0.1:" + std::to_string(port) + "/", 8000, &body), HttpFailureStatus);
  EXPECT_EQ(body, "");
  // A refused connection must not wait for the time-out.
  EXPECT_LT(MsSince(start), 6000);
}

TEST(HttpClientTest, SilentServerFailsAfterTheTimeout) {
  TTestHttpServer server;
  server.SetSilent(true);
  for (const char* scheme : {"http://", "https://"}) {
    auto start = TClock::now();
    EXPECT_EQ(HttpGet(scheme + std::string("127.0.0.1:") + std::to_string(server.Port()) + "/", 500),
              HttpFailureStatus)
        << scheme;
    long long elapsed = MsSince(start);
    // Requiring at least 400 ms for a 500 ms time-out leaves some slack. The https case shows that
    // a handshake which gets no answer also times out.
    EXPECT_GE(elapsed, 400) << scheme;
    EXPECT_LT(elapsed, 10000) << scheme;
  }
}

TEST(HttpClientTest, BadUrlsFail) {
  TTestHttpServer server;
  server.Answer("/ok", 200);
  std::string port = std::to_string(server.Port());
  // Port 99999 is outside the 16-bit port range, and an address without a scheme must be refused.
  const std::vector<std::string> urls = {
      "https://127.0.0.1:" + port + "/ok",  // TLS to a plain HTTP port
      "ftp://127.0.0.1:" + port + "/ok",    // only http and https are spoken
      "file:///ok",
      "http://",
      "http://127.0.0.1:99999/ok",
      "127.0.0.1:" + port + "/ok",
      "not a url",
      "",
  };
  for (const std::string& url : urls) EXPECT_EQ(HttpGet(url, LocalTimeoutMs), HttpFailureStatus) << url;
}

TEST(HttpClientTest, ServesSeveralThreadsAtOnce) {
  TTestHttpServer server;
  server.Answer("/ok", 200);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 4; ++i)
    results.push_back(std::async(std::launch::async, [&server] { return HttpGet(server.Url("/ok"), LocalTimeoutMs); }));
  for (auto& result : results) EXPECT_EQ(result.get(), 200);
}

}  // namespace
}  // namespace norv
