// A loopback socket address of either family, as bind and getsockname take
// it. Include it after the platform's socket headers: both platforms name
// these types and functions alike.
#pragma once

#include <cstdint>
#include <cstring>

namespace norv {

struct TLoopback {
  sockaddr_storage Storage = {};

  TLoopback(std::uint16_t port, bool ipv6) {
    if (ipv6) {
      sockaddr_in6 a = {};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      std::memcpy(&Storage, &a, sizeof a);
    } else {
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      std::memcpy(&Storage, &a, sizeof a);
    }
  }
  sockaddr* Address() { return reinterpret_cast<sockaddr*>(&Storage); }
  int Size() const { return Storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }
  std::uint16_t Port() const {
    return ntohs(Storage.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_port
                                               : reinterpret_cast<const sockaddr_in*>(&Storage)->sin_port);
  }
};

}  // namespace norv
