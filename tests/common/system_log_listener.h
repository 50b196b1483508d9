// Reads back what the supervisor sends to the system's log, where the test
// can: on Linux a journal socket of the test's own at the journal's path
// (when no journal runs on the machine); elsewhere nothing (Start says why).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace norv::test {

/// One entry: its fields by name.
using TJournalEntry = std::map<std::string, std::string>;

/// Parses one datagram of the journal's native protocol ("NAME=value\n", or
/// "NAME\n" + 64-bit little-endian length + value + "\n").
TJournalEntry ParseJournalDatagram(const std::string& datagram);

class TSystemLogListener {
 public:
  virtual ~TSystemLogListener() = default;
  /// The entries received until `count` have come or `ms` have passed.
  virtual std::vector<TJournalEntry> Receive(size_t count, int ms) = 0;
  /// A listener, or null with `whyNot` filled.
  static std::unique_ptr<TSystemLogListener> Start(std::string& whyNot);
};

}  // namespace norv::test
