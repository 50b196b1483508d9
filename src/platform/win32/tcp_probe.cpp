// The TCP probe on Windows: the mail client's TCP connection, opened and
// closed at once. Its name lookup and each address's connect are bounded by
// the time-out.
#include "platform/tcp_probe.h"

#include "base/log.h"
#include "platform/wait_deadline.h"
#include "platform/win32/tcp_stream.h"

namespace norv {

namespace {
constexpr std::uint32_t kDefaultTimeoutMs = 200;
}  // namespace

bool TcpConnects(const THostPort& peer, int timeoutMs) {
  TTcpStream stream;
  std::string error;
  TWaitDeadline deadline = TWaitDeadline::After(timeoutMs > 0 ? static_cast<std::uint32_t>(timeoutMs) : kDefaultTimeoutMs);
  if (stream.Connect(peer.Host, std::to_string(peer.Port), deadline, error)) return true;
  PlatformLogF(llDebug, "TcpConnects %:% failed as %", peer.Host, peer.Port, error);
  return false;
}

}  // namespace norv
