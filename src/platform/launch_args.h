// One launch as both platforms' launchers take it (launcher-internal;
// launcher.h is the interface, whose RunCommand and RunAndCapture fill it).
#pragma once

#include <cstdint>
#include <string>

#include "platform/launcher.h"

namespace norv {

struct TLaunchArgs {
  const std::string& Cmd;
  bool Wait;
  const TProcessOutputEvent* OnOutput;  // null or empty: none
  std::uint32_t WaitLimitMs;
  std::string* Capture;
  const std::string& Env;
  const std::string& WorkDir;
  TRunFlags Flags;
  const TRunOptions& Options;
};

/// Starts the program and, when asked, waits for it; the result is
/// RunCommand's. Each platform's launcher defines it.
int LaunchProgram(const TLaunchArgs& a);

/// Sets what LastLaunchEndText gives on the calling thread; each platform's
/// launcher calls it once its waiting launch knows how the program ended.
void NoteLaunchEnd(std::string text);

}  // namespace norv
