// A sub-service's output sent to the system's log, one entry per line,
// tagged with the sub-service's name as its identifier (`journalctl -t name`).
//
// Thread contract: used by the sub-service's runner thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/system_log.h"

namespace norv {

/// A line longer than this is sent in pieces of this size.
constexpr std::size_t SystemOutputLineMax = 64 * 1024;

class TSystemOutput {
 public:
  /// Lines go to `log` under the name `subService`.
  TSystemOutput(std::unique_ptr<TSystemLog> log, std::string subService);
  ~TSystemOutput();
  TSystemOutput(const TSystemOutput&) = delete;
  TSystemOutput& operator=(const TSystemOutput&) = delete;

  /// Sends every complete line of `chunk` (a "\r" before the line end is
  /// dropped); the rest waits for the next chunk or Flush.
  void Write(std::string_view chunk);
  /// Sends what waits (the program ended, or paused its output).
  void Flush();
  /// Whether the system's log takes sub-service output on this platform.
  static bool Supported();

 private:
  void Send(std::string_view line);

  std::unique_ptr<TSystemLog> Log_;
  std::string SubService_;
  std::string Partial_;
};

}  // namespace norv
