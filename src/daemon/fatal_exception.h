// The fatal-exception report: what the user sees on the console when an
// exception ends a verb or the whole program.
#pragma once

#include <exception>
#include <string>

namespace norv {

/// The class name shown in the report: ClassName() of the program's own
/// exceptions, the C++ type name of any other.
std::string ExceptionClassName(const std::exception& e);

/// Writes, only when the process has a console output: an empty line,
/// "Fatal exception " (light red), the class name (white), " raised with
/// message " (light red), then "  <message>" (light magenta). With `wait`
/// it adds "Program will now abort" and "Press [Enter] to quit" and waits
/// for Enter or Ctrl+C.
void ShowFatalException(const std::exception& e, bool wait);

}  // namespace norv
