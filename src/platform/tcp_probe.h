// The TCP probe: does a peer accept a connection? Serves the tcp: action.
//
// Thread contract: any number of calls on any threads at once; each uses its
// own socket and shares nothing.
#pragma once

#include <string>

#include "base/host_port.h"

namespace norv {

/// True when `peer` accepts a TCP connection within about `timeoutMs` (name
/// resolution included; a value of zero or less means 200 ms). Every address
/// of a name is tried, IPv4 and IPv6, until one accepts. The connection is
/// closed at once without sending anything. A failure is logged at debug
/// level with its reason.
bool TcpConnects(const THostPort& peer, int timeoutMs);

}  // namespace norv
