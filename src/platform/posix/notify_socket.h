// The datagram socket a service reports to its service manager through
// (systemd's NOTIFY_SOCKET). The address is read once and taken out of the
// environment, so that no program the supervisor launches inherits it and
// reports to our unit as if it were the supervisor.
#pragma once

#include <string>
#include <string_view>

namespace norv {

/// NOTIFY_SOCKET's value, removed from the environment; "" when it is unset
/// or empty. Call before any other thread reads the environment.
std::string TakeNotifySocketAddress();

class TNotifySocket {
 public:
  /// `address` is a file path, or an abstract name written with a leading
  /// '@'. The socket is never inherited by a launched program.
  explicit TNotifySocket(std::string address);
  ~TNotifySocket();
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  /// Sends `state` ("READY=1", lines of KEY=VALUE) as one datagram; false
  /// with the last OS error set when it could not be sent. Never blocks.
  /// Any thread.
  bool Send(std::string_view state) const;

 private:
  std::string Address_;
  int Socket_ = -1;
};

}  // namespace norv
