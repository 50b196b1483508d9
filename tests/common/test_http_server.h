// A tiny HTTP server on 127.0.0.1 for tests: it answers GET requests on its
// own thread with the status and body configured for each path (404 for any
// other path), or, in silent mode, accepts connections and never answers.
// It stops and joins its thread when destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tcp_listener.h"

namespace norv::test {

class TTestHttpServer {
 public:
  /// Listens on a free port and starts serving; Port() is 0 when that failed.
  TTestHttpServer();
  ~TTestHttpServer();
  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;

  /// Answers GET `path` (with its query, if any) with `status` and `body`.
  void Answer(const std::string& path, int status, const std::string& body = "");
  /// Answers GET `path` with `status` (a 3xx) and a Location header.
  void Redirect(const std::string& path, int status, const std::string& location);
  /// In silent mode every new connection is accepted and held open, unanswered.
  void SetSilent(bool silent) { Silent_ = silent; }

  std::uint16_t Port() const { return Listener_.Port(); }
  /// "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;
  /// Request lines received so far ("GET /path HTTP/1.1"), in order.
  std::vector<std::string> Requests() const;
  /// Whole request heads received so far (request line and header lines).
  std::vector<std::string> Heads() const;
  /// Stops serving, closes every connection and joins the thread.
  void Stop();

 private:
  struct TReply {
    int Status = 404;
    std::string Body;
    std::string Location;
  };
  void Serve();
  void HandleRequest(TTcpConnection& connection);
  TReply ReplyFor(const std::string& requestLine);

  TTcpListener Listener_;
  std::atomic<bool> Stopping_{false};
  std::atomic<bool> Silent_{false};
  mutable std::mutex Lock_;  // guards Replies_, Requests_ and Heads_
  std::map<std::string, TReply> Replies_;
  std::vector<std::string> Requests_;
  std::vector<std::string> Heads_;
  std::vector<TTcpConnection> HeldOpen_;  // the server thread's own
  std::thread Thread_;
};

}  // namespace norv::test
