/*
 * Splits a journal datagram into fields. A line with '=' is NAME=value. A line without '=' is a
 * name, followed by a 64-bit little-endian length and then that many bytes of value and a newline.
 */
#include <cstdint>

#include "common/system_log_listener.h"

namespace norv::test {

TJournalEntry ParseJournalDatagram(const std::string& datagram) {
  TJournalEntry entry;
  size_t at = 0;
  while (at < datagram.size()) {
    const size_t end = datagram.find('\n', at);
    // A last line without a newline is dropped.
    if (end == std::string::npos) break;
    const std::string line = datagram.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      entry[line.substr(0, eq)] = line.substr(eq + 1);
      at = end + 1;
      continue;
    }
    // A binary-safe field: the name, then the length, then the value.
    if (end + 1 + 8 > datagram.size()) break;
    std::uint64_t length = 0;
    // Byte 0 is the lowest: bytes 05 00 00 00 00 00 00 00 give a length of 5.
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(datagram[end + 1 + i]);
    const size_t value = end + 1 + 8;
    // A length that runs past the end stops parsing; fields read so far are kept.
    if (value + length > datagram.size()) break;
    entry[line] = datagram.substr(value, length);
    at = value + length + 1;
  }
  return entry;
}

}  // namespace norv::test
