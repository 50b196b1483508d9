// "host:port" texts, as the tcp: action names its peer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norv {

/// A peer to connect to: a name, an IPv4 address or an IPv6 address (without
/// brackets), and a port.
struct THostPort {
  std::string Host;
  std::uint16_t Port = 0;
};

/// Splits "host:port", "[v6]:port" or "v6:port" (at the last ':') into `peer`.
/// The port is 1..65535 in decimal digits; the host is not empty and holds
/// no blank, control character or URL delimiter ("/?#@[]%\"), so it can name
/// nothing but a host. False (peer untouched) otherwise.
bool ParseHostPort(std::string_view text, THostPort& peer);

}  // namespace norv
