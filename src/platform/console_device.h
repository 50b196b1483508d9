// The platform half of the console facility: the plain write to standard
// output that console.h's ConsoleWrite builds on. Used by console_writer.cpp
// only.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace norv {

/// True when standard output is open (a console, a pipe or a file). Keeps the
/// last OS error.
bool ConsoleDeviceOpen();

/// Writes `text` as ConsoleWrite describes, waiting as long as the output
/// needs. False when the output refused the text for good (a pipe whose
/// reader has gone); true otherwise, also when nothing could be written.
/// Keeps the last OS error. Callers serialise the calls.
bool WriteToConsoleDevice(std::string_view text, TConsoleColor color, bool newLine);

}  // namespace norv
