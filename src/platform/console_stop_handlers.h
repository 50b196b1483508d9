// The console's stop handlers, shared by the wait and the catcher
// (platform-internal; console.h is the interface).
#pragma once

#include <memory>

namespace norv {

/// Clears the stop flag and installs the handlers that set it; they stay
/// installed as long as the result lives. Each platform's console wait
/// defines it.
std::shared_ptr<void> InstallConsoleStopHandlers();

/// The handlers a living TConsoleStopCatcher holds, with the requests they
/// caught, or new ones when no catcher lives. For the thread that waits.
std::shared_ptr<void> ConsoleStopHandlersForWait();

}  // namespace norv
