/*
 * Serves test child programs on Windows. It waits for polite stops (console events or WM_QUIT),
 * records console events to a file, waits for a hidden window to be closed, kills processes hard,
 * and ends by a fault. The waits pump the thread's message queue until a deadline, so the queue
 * must exist before a parent posts to the thread. PreparePoliteStop must run before
 * WaitForPoliteStop, because the handler and the wait share gStopEvent.
 */
#include "common/test_child_support.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/win32/wide.h"

namespace norv {

namespace {

// A manual-reset event, so once a stop has arrived every later wait sees it.
HANDLE gStopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  // Returning FALSE for other events, such as logoff or shutdown, passes them to the next handler.
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  SetEvent(gStopEvent);
  return TRUE;
}

// RecordSignals' file; the console events come on threads of their own.
std::mutex gRecordLock;
std::string gRecordFile;

void Record(const char* name) {
  std::lock_guard<std::mutex> lock(gRecordLock);
  // The file is reopened in append mode for each name, so every record lands at the end.
  std::ofstream(gRecordFile, std::ios::app | std::ios::binary) << name << "\n";
}

BOOL WINAPI RecordConsoleControl(DWORD type) {
  if (type == CTRL_C_EVENT) Record("CtrlC");
  else if (type == CTRL_BREAK_EVENT) Record("CtrlBreak");
  else return FALSE;
  return TRUE;
}

// Peeking forces the thread's message queue into existence, so a WM_QUIT posted before the first
// wait is kept, not dropped.
void CreateMessageQueue() {
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

// Waits up to the deadline for messages; true when WM_QUIT came (when
// `quitEnds`) or `event` was set.
bool ServeMessagesUntil(std::chrono::steady_clock::time_point deadline, HANDLE event, bool quitEnds) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // With no event the wait counts zero handles and ends only on input or timeout.
    DWORD r = MsgWaitForMultipleObjects(event ? 1 : 0, event ? &event : nullptr, FALSE,
                                        static_cast<DWORD>(left.count()), QS_ALLINPUT);
    if (event && r == WAIT_OBJECT_0) return true;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Without quitEnds, WM_QUIT is swallowed and the wait runs to its deadline.
        if (quitEnds) return true;
        continue;
      }
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

void PreparePoliteStop() {
  // The event is created before the handler is installed, because the handler sets it.
  gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  CreateMessageQueue();
}

bool WaitForPoliteStop(int maxMs) {
  return ServeMessagesUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs), gStopEvent, true);
}

void RecordSignals(const std::string& file, int maxMs) {
  {
    std::lock_guard<std::mutex> lock(gRecordLock);
    gRecordFile = file;
  }
  SetConsoleCtrlHandler(RecordConsoleControl, TRUE);
  CreateMessageQueue();
  Record("ready");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT is only recorded. The loop keeps serving until maxMs passes, so repeated signals
      // are all logged.
      if (msg.message == WM_QUIT)
        Record("Quit");
      else
        DispatchMessageW(&msg);
    }
  }
}

void IgnorePoliteStop() {
  // A null handler with TRUE makes the process ignore Ctrl+C.
  SetConsoleCtrlHandler(nullptr, TRUE);
  CreateMessageQueue();
}

void SleepIgnoringPoliteStop(int ms) {
  ServeMessagesUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), nullptr, false);
}

bool KillHard(unsigned long pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  // The killed process ends with exit code 255.
  bool done = TerminateProcess(process, 255);
  CloseHandle(process);
  return done;
}

// GetConsoleCP returns 0 when the process has no console.
bool HasConsole() { return GetConsoleCP() != 0; }

namespace {

bool gClosed = false;

LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    gClosed = true;
    DestroyWindow(window);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

bool WaitForWindowClose(int maxMs, void (*ready)()) {
  // Ctrl+C is ignored so that only a WM_CLOSE to the window ends this wait.
  SetConsoleCtrlHandler(nullptr, TRUE);
  WNDCLASSW type{};
  type.lpfnWndProc = HiddenWindowProc;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"NorvchildWindow";
  if (!RegisterClassW(&type)) return false;
  // Never shown, as the window of a program run by a service.
  HWND window = CreateWindowExW(0, type.lpszClassName, L"norvchild", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, type.hInstance, nullptr);
  if (!window) return false;
  // ready runs only once the window exists, so whoever it signals can find the window.
  ready();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  // HiddenWindowProc sets gClosed on WM_CLOSE, which ends the loop with true. The deadline ends it
  // with false.
  while (!gClosed) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      if (msg.message != WM_QUIT) DispatchMessageW(&msg);
  }
  return true;
}

void SetBinaryStdio() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// argc and argv are ignored. The wide command line is split again and each word converted to
// UTF-8, so non-ANSI arguments survive.
std::vector<std::string> Utf8Arguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!wide) return args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

void EndByFault() {
  // The error-mode flags keep a fault dialog from blocking the process, so it ends as soon as the
  // exception goes unhandled.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  ExitProcess(1);  // not reached
}

}  // namespace norv
