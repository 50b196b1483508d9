// The stop sequence on Windows: a console Ctrl+C, then WM_QUIT to every
// thread of the process, within one grace period; then TerminateProcess.
#include "platform/process_stop.h"

#include <windows.h>
#include <tlhelp32.h>

#include <mutex>

#include "base/log.h"
#include "platform/win32/waiting_launch.h"

namespace norv {

namespace {

// Attaching to another console changes the whole process: one at a time.
std::mutex gConsoleLock;

bool SoftStep(TWaitingLaunch& l, const TWaitDeadline& grace, bool (*step)(TProcessId, int)) {
  return step(l.Pid, 0) && win32::WaitForEnd(l, grace, false) != win32::TWaitEnd::Failed;
}

}  // namespace

TProcessId CurrentProcessId() { return GetCurrentProcessId(); }

void AbortProcess(TWaitingLaunch& l) {
  bool stillActive = true;  // what the launch's last look at the process found
  if (SoftStopGraceSeconds(l.OwnGrace) > 0) {
    TWaitDeadline grace = TWaitDeadline::Grace(l.OwnGrace);
    bool done = false;
    if (l.Methods & SmBit(smCtrlC)) {
      done = SoftStep(l, grace, CancelProcess);
      PlatformLogF(llTrace, "RunCommand: CancelProcess(pid=%)=%", l.Pid, done);
    }
    if ((l.Methods & SmBit(smQuit)) && !done) {
      done = SoftStep(l, grace, QuitProcess);
      PlatformLogF(llTrace, "RunCommand: QuitProcess(%)=%", l.Pid, done);
    }
    std::uint32_t code = 0, error = 0;
    switch (win32::QueryExit(l, code, error)) {
      case win32::TExitState::Ended:
        l.Result = static_cast<int>(code);
        stillActive = false;
        break;
      case win32::TExitState::Running:
        l.Result = static_cast<int>(code);
        break;
      case win32::TExitState::Unknown:
        win32::LogRunError("GetExitCodeProcess(soft)", error, l.Pid);
        l.Result = -static_cast<int>(error);
        break;
    }
  }
  if (stillActive) {
    l.Result = RunResultKilled;
    bool terminated = TerminateProcess(l.Process, RunResultKilled);
    l.Terminated = terminated;
    PlatformLogF(llTrace, "RunCommand: TerminateProcess(%)=%", l.Pid, terminated);
  }
}

bool CancelProcess(TProcessId pid, int waitSeconds) {
  if (pid == 0 || GetConsoleWindow()) return false;
  {
    std::lock_guard<std::mutex> lock(gConsoleLock);
    if (!AttachConsole(pid)) return false;
    SetConsoleCtrlHandler(nullptr, TRUE);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
    SetConsoleCtrlHandler(nullptr, FALSE);
  }
  return waitSeconds <= 0 || WaitForProcessEnd(pid, waitSeconds);
}

bool QuitProcess(TProcessId pid, int waitSeconds) {
  if (pid == 0) return false;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  bool posted = false;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == pid && PostThreadMessageW(entry.th32ThreadID, WM_QUIT, 0, 0)) posted = true;
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  if (posted && waitSeconds > 0) return WaitForProcessEnd(pid, waitSeconds);
  return posted;
}

bool WaitForProcessEnd(TProcessId pid, int seconds) {
  if (pid == 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process: it has ended
  bool ended = WaitForSingleObject(process, seconds > 0 ? static_cast<DWORD>(seconds) * 1000 : 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

bool ConsoleCtrlCAvailable() { return GetConsoleCP() == 0; }

}  // namespace norv
