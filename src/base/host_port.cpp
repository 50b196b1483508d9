/*
 * Parses "host:port" text into THostPort, with an IPv6 host written in square brackets. Without
 * brackets the port is the text after the last colon. Host and port are both checked before peer
 * is written, so peer stays unchanged on failure.
 */
#include "base/host_port.h"

namespace norv {

namespace {

bool ParsePort(std::string_view text, std::uint16_t& port) {
  // More than five digits is refused before summing, so the value cannot overflow; 0 and values
  // above 65535, such as 70000, are refused after it.
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

bool IsHostText(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    if (std::string_view("/?#@[]%\\").find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool ParseHostPort(std::string_view text, THostPort& peer) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return false;  // brackets hold an IPv6 address only
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::uint16_t number;
  if (!IsHostText(host) || !ParsePort(port, number)) return false;
  peer.Host = std::string(host);
  peer.Port = number;
  return true;
}

}  // namespace norv
