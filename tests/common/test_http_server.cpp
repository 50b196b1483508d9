/*
 * Runs a one-connection-at-a-time HTTP/1.1 responder: the constructor starts Serve on its own
 * thread, which accepts a connection, reads its request head and writes the configured reply with
 * "Connection: close". Answer and Redirect fill the reply table under Lock_. The server thread
 * records request lines and heads under the same lock, and Requests and Heads copy them out. In
 * silent mode accepted connections are kept in HeldOpen_ until Serve ends. Stop sets a flag that
 * the loop sees within one accept wait, then joins the thread.
 */
#include "common/test_http_server.h"

#include <cctype>

#include "base/text.h"

namespace norv::test {
namespace {

// Short waits keep the loop responsive to Stop; the request deadline keeps a
// client that never finishes its request from holding the server.
constexpr int AcceptWaitMs = 50;
// This limit is counted in 50 ms steps: ReadRequestHead allows 100 passes, and each pass counts as
// 50 ms even when data arrived sooner.
constexpr int RequestDeadlineMs = 5000;
constexpr int ReplyDeadlineMs = 5000;

// Codes not listed get a generic phrase: the 400 from ReplyFor is sent as "HTTP/1.1 400 Status".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

/// Reads until the blank line that ends the headers; "" on time-out or close.
std::string ReadRequestHead(TTcpConnection& connection) {
  std::string head;
  char buffer[1024];
  for (int waited = 0; waited < RequestDeadlineMs; waited += AcceptWaitMs) {
    int got = connection.Read(buffer, sizeof(buffer), AcceptWaitMs);
    // A time-out only uses up one step of the budget; a close or an error ends the read with "".
    if (got == TcpTimedOut) continue;
    if (got <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(got));
    // Not HTTP (a TLS hello, say): hang up at once, as a plain server would.
    if (!std::isupper(static_cast<unsigned char>(head[0]))) return {};
    if (head.find("\r\n\r\n") != std::string::npos) return head;
  }
  return {};
}

}  // namespace

TTestHttpServer::TTestHttpServer() {
  // When Listen fails no thread is started, and Port() stays 0.
  if (Listener_.Listen(0)) Thread_ = std::thread([this] { Serve(); });
}

TTestHttpServer::~TTestHttpServer() { Stop(); }

void TTestHttpServer::Answer(const std::string& path, int status, const std::string& body) {
  std::lock_guard<std::mutex> guard(Lock_);
  // This replaces any earlier reply for the same path. The key must match the request target
  // exactly, query included.
  Replies_[path] = TReply{status, body, ""};
}

void TTestHttpServer::Redirect(const std::string& path, int status, const std::string& location) {
  std::lock_guard<std::mutex> guard(Lock_);
  Replies_[path] = TReply{status, "", location};
}

std::string TTestHttpServer::Url(const std::string& path) const {
  return Fmt("http://127.0.0.1:%", Port()) + path;
}

std::vector<std::string> TTestHttpServer::Requests() const {
  std::lock_guard<std::mutex> guard(Lock_);
  return Requests_;
}

void TTestHttpServer::Stop() {
  Stopping_ = true;
  // The thread is joined before the listener is closed, so the server thread never uses a closed
  // listener.
  if (Thread_.joinable()) Thread_.join();
  Listener_.Close();
}

void TTestHttpServer::Serve() {
  while (!Stopping_) {
    TTcpConnection connection = Listener_.Accept(AcceptWaitMs);
    if (!connection.IsOpen()) continue;
    if (Silent_) {
      // HeldOpen_ is touched only by the server thread, so it needs no lock.
      HeldOpen_.push_back(std::move(connection));
    } else {
      HandleRequest(connection);
    }
  }
  // Clearing the vector destroys the held connections, and that closes their sockets.
  HeldOpen_.clear();
}

void TTestHttpServer::HandleRequest(TTcpConnection& connection) {
  std::string head = ReadRequestHead(connection);
  if (head.empty()) return;
  std::string requestLine = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard<std::mutex> guard(Lock_);
    Heads_.push_back(head);
  }
  TReply reply = ReplyFor(requestLine);
  // For example, Answer("/a", 200, "hi") produces "HTTP/1.1 200 OK\r\nContent-Length:
  // 2\r\nConnection: close\r\n\r\nhi".
  std::string answer = Fmt("HTTP/1.1 % %\r\n", reply.Status, ReasonPhrase(reply.Status));
  if (!reply.Location.empty()) answer += "Location: " + reply.Location + "\r\n";
  answer += Fmt("Content-Length: %\r\nConnection: close\r\n\r\n", reply.Body.size()) + reply.Body;
  // The result of the write is not checked; the socket closes when Serve's connection goes out of
  // scope.
  connection.WriteAll(answer, ReplyDeadlineMs);
}

std::vector<std::string> TTestHttpServer::Heads() const {
  std::lock_guard<std::mutex> guard(Lock_);
  return Heads_;
}

TTestHttpServer::TReply TTestHttpServer::ReplyFor(const std::string& requestLine) {
  std::vector<std::string> words = SplitText(requestLine, ' ');
  std::lock_guard<std::mutex> guard(Lock_);
  // Every request line is recorded, including the ones answered with 400.
  Requests_.push_back(requestLine);
  if (words.size() < 2 || words[0] != "GET") return TReply{400, "", ""};
  auto found = Replies_.find(words[1]);
  // The lookup uses the whole target, so "/a?x=1" does not match a reply set for "/a".
  return found == Replies_.end() ? TReply{404, "", ""} : found->second;
}

}  // namespace norv::test
