// The stop sequence on Windows: the launch's soft steps (console control
// events through the helper process, WM_CLOSE to the program's top-level
// windows, WM_QUIT to its threads; of old a console Ctrl+C, then WM_QUIT)
// within one grace period; then TerminateProcess.
#include "platform/process_stop.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "platform/win32/waiting_launch.h"

namespace norv {

namespace {

// Attaching to another console changes the whole process: one at a time.
std::mutex gConsoleLock;

constexpr std::uint32_t kHelperLimitMs = 10000;

bool SoftStep(TWaitingLaunch& l, const TWaitDeadline& grace, bool (*step)(TProcessId, int)) {
  return step(l.Pid, 0) && win32::WaitForEnd(l, grace, false) != win32::TWaitEnd::Failed;
}

// A console event through the helper process, which attaches to the
// program's console; ours stays as it is.
bool SendConsoleEvent(TProcessId pid, TSoftStep step) {
  std::string helper = ConsoleEventHelper();
  if (helper.empty() || pid == 0) return false;
  const std::atomic<std::int32_t> noGrace{0};
  TRunOptions options;
  options.SoftStopTimeoutSeconds = &noGrace;
  int code = -1;
  // In our process group, as the program is: under Wine an event sent to
  // "group 0" reaches only the sender's own group.
  RunAndCapture(Fmt("\"%\" % % %", helper, ConsoleEventArgument, pid, SoftStepName(step)), &code, nullptr,
                kHelperLimitMs, false, "", "", RfBit(rfShareConsole), options);
  return code == 0;
}

struct TWindowSearch {
  DWORD Pid;
  bool Posted;
};

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<TWindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->Pid && PostMessageW(window, WM_CLOSE, 0, 0)) search->Posted = true;
  return TRUE;
}

// WM_CLOSE to every top-level window of the process, as a user closing it.
bool CloseWindows(TProcessId pid) {
  if (pid == 0) return false;
  TWindowSearch search{pid, false};
  EnumWindows(CloseWindowOf, reinterpret_cast<LPARAM>(&search));
  return search.Posted;
}

// One step; false when it could not be delivered.
bool DeliverStep(TProcessId pid, TSoftStep step) {
  switch (step) {
    case TSoftStep::CtrlC:
    case TSoftStep::CtrlBreak: return SendConsoleEvent(pid, step);
    case TSoftStep::Close: return CloseWindows(pid);
    case TSoftStep::Quit: return QuitProcess(pid, 0);
  }
  return false;
}

// The launch's own steps in order, sharing the grace period; true when the
// program ended within it.
bool ListedSteps(TWaitingLaunch& l, const TWaitDeadline& grace) {
  for (TSoftStep step : l.Steps) {
    if (grace.Passed()) return false;
    bool delivered = DeliverStep(l.Pid, step);
    PlatformLogF(llTrace, "RunCommand: %(pid=%)=%", SoftStepName(step), l.Pid, delivered);
    if (delivered && win32::WaitForEnd(l, grace, false) != win32::TWaitEnd::Failed) return true;
  }
  return false;
}

// The console host the system started for a program's own console: it ends
// by itself once no process is attached, so it is no leftover.
bool IsConsoleHost(TProcessId pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  bool host = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!host) return false;
  std::wstring_view name(path, size);
  name.remove_prefix(name.find_last_of(L"\\/") + 1);
  return name.size() == 11 && _wcsicmp(std::wstring(name).c_str(), L"conhost.exe") == 0;
}

std::vector<TProcessId> JobLeftovers(void* job, TProcessId program) {
  std::vector<TProcessId> pids, left;
  if (!win32::OtherProcessesOfJob(job, pids)) return left;
  for (TProcessId pid : pids)
    if (pid != program && !IsConsoleHost(pid)) left.push_back(pid);
  return left;
}

// Waits for every process of the list to end, until the deadline; true when
// all have ended.
bool AwaitAll(const std::vector<TProcessId>& pids, const TWaitDeadline& grace) {
  for (TProcessId pid : pids) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) continue;  // already gone
    DWORD waited = WaitForSingleObject(process, grace.RemainingMs(INFINITE - 1));
    CloseHandle(process);
    if (waited != WAIT_OBJECT_0) return false;
  }
  return true;
}

}  // namespace

TProcessId CurrentProcessId() { return GetCurrentProcessId(); }

namespace win32 {

void EndJobLeftovers(TWaitingLaunch& l, void* job) {
  std::vector<TProcessId> left = JobLeftovers(job, l.Pid);
  if (left.empty()) return;
  std::string pids;
  for (TProcessId pid : left) pids += Fmt("% ", pid);
  PlatformLogF(llInfo, "RunCommand: the program % left % process(es) behind: %", l.Pid, left.size(), pids);
  TWaitDeadline grace = TWaitDeadline::Grace(l.OwnGrace);
  bool ended = false;
  for (TSoftStep step : l.Steps) {
    if (grace.Passed()) break;
    bool delivered = false;
    for (TProcessId pid : left) {
      delivered = DeliverStep(pid, step) || delivered;
      // One console event reaches every process attached to that console.
      if (delivered && (step == TSoftStep::CtrlC || step == TSoftStep::CtrlBreak)) break;
    }
    if (delivered && (ended = AwaitAll(left, grace))) break;  // the steps share the grace period
  }
  if (!ended) TerminateJobObject(job, RunResultKilled);
  PlatformLogF(llInfo, "RunCommand: what the program % left behind %", l.Pid,
               ended ? "ended politely" : "was terminated");
}

}  // namespace win32

void AbortProcess(TWaitingLaunch& l) {
  bool stillActive = true;  // what the launch's last look at the process found
  if (SoftStopGraceSeconds(l.OwnGrace) > 0) {
    TWaitDeadline grace = TWaitDeadline::Grace(l.OwnGrace);
    bool done = false;
    if (!l.Steps.empty()) done = ListedSteps(l, grace);
    if (l.Steps.empty() && (l.Methods & SmBit(smCtrlC))) {
      done = SoftStep(l, grace, CancelProcess);
      PlatformLogF(llTrace, "RunCommand: CancelProcess(pid=%)=%", l.Pid, done);
    }
    if (l.Steps.empty() && (l.Methods & SmBit(smQuit)) && !done) {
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

bool KnownProgramSignal(std::string_view name) {
  TSoftStep step;
  return SameText(name, "SIGINT") || SameText(name, "SIGBREAK") || SoftStepFromName(name, step);
}

bool SignalProgram(TProcessId pid, std::string_view name, std::string& why) {
  TSoftStep step = TSoftStep::CtrlC;
  if (SameText(name, "SIGBREAK"))
    step = TSoftStep::CtrlBreak;
  else if (!SameText(name, "SIGINT") && !SoftStepFromName(name, step)) {
    why = Fmt("unknown signal \"%\" (CtrlC, CtrlBreak, Close, Quit, SIGINT or SIGBREAK)", name);
    return false;
  }
  if (DeliverStep(pid, step)) return true;
  why = Fmt("% could not be delivered to process % (%)", SoftStepName(step), pid,
            step == TSoftStep::Close  ? "it has no window"
            : step == TSoftStep::Quit ? "no thread of it has a message queue"
                                      : "it has no console of its own");
  return false;
}

int RunConsoleEventHelper(const std::string& pidText, const std::string& event) {
  char* end = nullptr;
  unsigned long pid = std::strtoul(pidText.c_str(), &end, 10);
  TSoftStep step;
  if (pid == 0 || *end || !SoftStepFromName(event, step) ||
      (step != TSoftStep::CtrlC && step != TSoftStep::CtrlBreak))
    return 2;
  // Our own console, if any, goes first: one process belongs to one console.
  FreeConsole();
  if (!AttachConsole(static_cast<DWORD>(pid))) return 3;
  SetConsoleCtrlHandler(nullptr, TRUE);  // the event reaches us too: we ignore it
  bool sent = GenerateConsoleCtrlEvent(step == TSoftStep::CtrlC ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0);
  FreeConsole();  // at once: the program's output pipe sees its end only when no one holds its console
  return sent ? 0 : 4;
}

bool ConsoleCtrlCAvailable() { return GetConsoleCP() == 0; }

}  // namespace norv
