// The console wait on Windows: a console control handler for Ctrl+C, close,
// log-off and shutdown; the calling thread's messages (WM_QUIT ends the wait,
// which is how a parent stops a console-mode child that has no console); and
// the Enter key when standard input is a console.
#include "platform/console.h"
#include "platform/console_stop_handlers.h"
#include "platform/win32/thread_messages.h"

#include <windows.h>

#include <memory>
#include <mutex>

namespace norv {
namespace {

std::atomic<bool> gStopRequested{false};

// Set with the flag, so that the wait sleeps until something happens.
HANDLE StopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void RequestStop() {
  gStopRequested = true;
  if (HANDLE event = StopEvent()) SetEvent(event);
}

// Guards the waiting thread's id against InterruptConsoleWait.
std::mutex gWaitLock;
DWORD gWaitThreadId = 0;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RequestStop();
      return TRUE;
    default:
      return FALSE;  // Ctrl+Break keeps the system's default
  }
}

class TConsoleControlHandler {
 public:
  TConsoleControlHandler() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    MSG ignored;
    PeekMessageW(&ignored, nullptr, 0, 0, PM_NOREMOVE);  // makes sure the thread has a message queue
    std::lock_guard<std::mutex> lock(gWaitLock);
    gWaitThreadId = GetCurrentThreadId();
  }
  ~TConsoleControlHandler() {
    {
      std::lock_guard<std::mutex> lock(gWaitLock);
      gWaitThreadId = 0;
    }
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  }
  TConsoleControlHandler(const TConsoleControlHandler&) = delete;
  TConsoleControlHandler& operator=(const TConsoleControlHandler&) = delete;
};

// Consumes the pending console input events up to the first Enter key-down.
bool EnterPressed(HANDLE input) {
  INPUT_RECORD record;
  DWORD count = 0;
  while (PeekConsoleInputA(input, &record, 1, &count) && count > 0) {
    if (!ReadConsoleInputA(input, &record, 1, &count) || count == 0) return false;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
      return true;
  }
  return false;
}

HANDLE ConsoleInput() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || !input || !GetConsoleMode(input, &mode)) return nullptr;
  return input;
}

}  // namespace

bool win32::DispatchThreadMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) return true;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return false;
}

std::shared_ptr<void> InstallConsoleStopHandlers() {
  gStopRequested = false;
  if (HANDLE event = StopEvent()) ResetEvent(event);
  return std::make_shared<TConsoleControlHandler>();
}

void WaitForEnterOrCtrlC(const std::atomic<bool>* abort, const std::function<void()>& onContinue) {
  (void)onContinue;  // Windows sends a console program no continue control
  std::shared_ptr<void> handlers = ConsoleStopHandlersForWait();
  HANDLE input = ConsoleInput();
  for (;;) {
    // Messages first: the WM_QUIT of an interrupt that came with an abort is
    // taken, not left behind to end the next wait.
    if (win32::DispatchThreadMessages()) break;
    if (gStopRequested || (abort && *abort)) break;
    if (input && EnterPressed(input)) break;
    // Wakes on a stop request, a message, console input or a queued call;
    // nothing else happens here, so nothing wakes it otherwise.
    HANDLE handles[2];
    DWORD count = 0;
    if (HANDLE event = StopEvent()) handles[count++] = event;
    if (input) handles[count++] = input;
    MsgWaitForMultipleObjectsEx(count, handles, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
  }
}

bool InterruptConsoleWait() {
  std::lock_guard<std::mutex> lock(gWaitLock);
  return gWaitThreadId != 0 && PostThreadMessageW(gWaitThreadId, WM_QUIT, 0, 0) != 0;
}

}  // namespace norv
