// Stop requests caught before the console wait begins: the catcher holds the
// handlers the wait then uses, so a request that came meanwhile is not lost.
#include "platform/console.h"
#include "platform/console_stop_handlers.h"

namespace norv {
namespace {

// The handlers of the living catcher; only the thread that waits touches it.
std::shared_ptr<void> gCaught;

}  // namespace

TConsoleStopCatcher::TConsoleStopCatcher() { gCaught = InstallConsoleStopHandlers(); }

TConsoleStopCatcher::~TConsoleStopCatcher() { gCaught.reset(); }

std::shared_ptr<void> ConsoleStopHandlersForWait() { return gCaught ? gCaught : InstallConsoleStopHandlers(); }

}  // namespace norv
