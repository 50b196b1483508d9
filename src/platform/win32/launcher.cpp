// The launcher on Windows: CreateProcessW with one pipe for standard output
// and error, and an optional kill-on-close job per process; the wait itself
// is in launch_wait.cpp.
#include "platform/launcher.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/environment_block.h"
#include "platform/exe_info.h"
#include "platform/launch_args.h"
#include "base/log.h"
#include "platform/system_info.h"
#include "base/text.h"
#include "platform/win32/waiting_launch.h"
#include "platform/win32/wide.h"

namespace norv {

namespace {

constexpr DWORD kAlwaysFlags = CREATE_UNICODE_ENVIRONMENT | CREATE_DEFAULT_ERROR_MODE;  // 0x04000400
constexpr DWORD kDetachedFlags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;          // 0x208
// One pipe creation and process creation at a time, and the pipe's write end
// made non-inheritable right after: no other launch's child inherits it.
std::mutex gCreateLock;

// Our own environment, taken once on first use and never refreshed.
const std::vector<std::string>& CurrentEnvironmentBlock() {
  static std::once_flag once;
  static const std::vector<std::string>* entries = nullptr;
  std::call_once(once, [] {
    auto* e = new std::vector<std::string>;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* p = block; *p; p += wcslen(p) + 1) e->push_back(Narrow(p));
      FreeEnvironmentStringsW(block);
    }
    entries = e;
  });
  return *entries;
}

std::wstring EnvironmentFor(const std::string& env, TRunFlags flags) {
  std::vector<std::string> entries = EnvironmentEntries(env);
  if (flags & RfBit(rfAddCurrentEnv)) entries = MergeEnvironment(CurrentEnvironmentBlock(), entries, true);
  std::wstring block;
  for (const std::string& entry : entries) {
    block += Widen(entry);
    block += L'\0';
  }
  block += L'\0';
  if (entries.empty()) block += L'\0';
  return block;
}

std::wstring FullPath(const std::wstring& path) {
  bool plain = path.size() >= 2 && std::iswalpha(path[0]) && path[1] == L':' && path.size() < MAX_PATH &&
               path.find(L"..") == std::wstring::npos;
  if (plain) return path;
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(n);
  return full;
}

// The folder of the executable part, or our own folder when the program
// lies there.
std::wstring WorkFolderOf(const std::string& exePart) {
  if (exePart.empty()) return {};
  std::wstring exe = Widen(exePart);
  std::wstring full = FullPath(exe);
  std::size_t at = full.find_last_of(L"\\/:");
  std::wstring folder = at == std::wstring::npos ? std::wstring() : full.substr(0, at + 1);
  if (folder.empty()) {
    std::wstring own = Widen(ExeFolder());
    if (!own.empty() && GetFileAttributesW((own + exe).c_str()) != INVALID_FILE_ATTRIBUTES) folder = own;
  }
  return folder;
}

// The handles a program may inherit: its standard handles, when they can be
// inherited, and nothing else the supervisor holds (files, sockets, other
// launches' pipes). Empty: it inherits nothing.
std::vector<HANDLE> HandlesToPass(const STARTUPINFOW& si) {
  std::vector<HANDLE> handles;
  HANDLE standard[3] = {si.hStdInput, si.hStdOutput, si.hStdError};
  if (!(si.dwFlags & STARTF_USESTDHANDLES)) {
    standard[0] = GetStdHandle(STD_INPUT_HANDLE);
    standard[1] = GetStdHandle(STD_OUTPUT_HANDLE);
    standard[2] = GetStdHandle(STD_ERROR_HANDLE);
  }
  for (HANDLE h : standard) {
    DWORD info = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &info)) continue;
    if (!(info & HANDLE_FLAG_INHERIT)) continue;
    if (std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);
  }
  return handles;
}

// An attribute list naming the only handles a program inherits.
class THandleList {
 public:
  explicit THandleList(std::vector<HANDLE> handles) : Handles_(std::move(handles)) {
    if (Handles_.empty()) return;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    Buffer_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Buffer_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      Buffer_.reset();
      return;
    }
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Handles_.data(),
                                   Handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      Buffer_.reset();
    }
  }
  ~THandleList() {
    if (Buffer_) DeleteProcThreadAttributeList(List());
  }
  THandleList(const THandleList&) = delete;
  THandleList& operator=(const THandleList&) = delete;

  /// Nothing to inherit.
  bool Empty() const { return Handles_.empty(); }
  /// The list, or nullptr when it could not be made.
  LPPROC_THREAD_ATTRIBUTE_LIST List() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Buffer_.get());
  }

 private:
  std::vector<HANDLE> Handles_;
  std::unique_ptr<char[]> Buffer_;
};

// Closes what a launch holds on every path, the callback's exceptions
// included; closing the per-process job ends what still runs in it.
struct TLaunchHandles {
  PROCESS_INFORMATION Info{};
  std::unique_ptr<win32::TOutputPipe> Pipe;
  TJobHandle Job;
  HANDLE StdInRead = nullptr;   ///< StdIn Open: the program's end, ours until it is created
  HANDLE StdInWrite = nullptr;  ///< StdIn Open: kept, never written, until the launch returns

  TLaunchHandles() = default;
  TLaunchHandles(const TLaunchHandles&) = delete;
  TLaunchHandles& operator=(const TLaunchHandles&) = delete;
  ~TLaunchHandles() {
    for (HANDLE h : {Info.hProcess, Info.hThread, StdInRead, StdInWrite})
      if (h) CloseHandle(h);
  }
};

// The console part of the creation flags. A program whose stop may use a
// console event gets a console of its own (hidden, see CreateChild), in our
// process group: the helper that attaches there reaches it and no other
// program. Otherwise it gets no console and a group of its own, as of old.
DWORD ConsoleFlags(const TLaunchArgs& a) {
  if (a.Flags & RfBit(rfShareConsole)) return 0;
  if (win32::NeedsOwnConsole(a.Options.Stop)) return CREATE_NEW_CONSOLE;
  return kDetachedFlags;
}

// A job of its own: asked for, or a program whose leftovers are ended with
// its own soft steps (with steps listed: "[]" keeps the launch as of old).
// The job also takes the console host of a console of its own, which Wine
// can leave running when the program ends early.
bool WantsOwnJob(const TLaunchArgs& a) {
  return (a.Flags & RfBit(rfCloseChildrenJob)) || (a.Options.Stop.EndLeftovers && !a.Options.Stop.Steps.empty());
}

// StdIn Open: a pipe whose read end the program inherits as its standard
// input, so that it never sees the end of its input while it runs. Called
// under gCreateLock: no other launch inherits the read end meanwhile.
void UseOpenStandardInput(const TRunOptions& options, STARTUPINFOW& si, TLaunchHandles& h) {
  if (options.StdIn != TStdIn::Open) return;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&h.StdInRead, &h.StdInWrite, &inheritable, 0)) {
    win32::LogRunError("CreatePipe(stdin)", GetLastError(), 0);
    h.StdInRead = h.StdInWrite = nullptr;
    return;
  }
  SetHandleInformation(h.StdInWrite, HANDLE_FLAG_INHERIT, 0);
  si.dwFlags |= STARTF_USESTDHANDLES;
  si.hStdInput = h.StdInRead;
  if (!si.hStdOutput) si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!si.hStdError) si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
}

// How the program ended, when its exit code says more than a number: the
// stop sequence's TerminateProcess, or the status of an unhandled exception.
std::string EndText(const TWaitingLaunch& l) {
  if (l.Terminated) return "terminated";
  const DWORD code = static_cast<DWORD>(l.Result);
  if (code == STATUS_CONTROL_C_EXIT) return "ended by Ctrl+C";
  if ((code & 0xF0000000u) != 0xC0000000u) return {};
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return Fmt("ended by exception %", hex);
}

// The process, under the definition's account when it has one (a logon token
// made before the launch, so a failed logon never launches as us).
BOOL CreateProcessFor(const TRunAccount* account, wchar_t* line, SECURITY_ATTRIBUTES* sa, BOOL inherit,
                      DWORD flags, void* env, const wchar_t* folder, STARTUPINFOW* si, PROCESS_INFORMATION* info) {
  if (account && account->Token)
    return CreateProcessAsUserW(static_cast<HANDLE>(account->Token), nullptr, line, sa, sa, inherit, flags, env,
                                folder, si, info);
  return CreateProcessW(nullptr, line, sa, sa, inherit, flags, env, folder, si, info);
}

// Steps 5 and 6: the pipe and the process. Returns 0 or the Windows error.
DWORD CreateChild(const TLaunchArgs& a, bool wantPipe, const std::wstring& folder, TLaunchHandles& h,
                  bool& breakaway) {
  SECURITY_ATTRIBUTES processSa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::wstring env = a.Env.empty() ? std::wstring() : EnvironmentFor(a.Env, a.Flags);
  DWORD flags = kAlwaysFlags | ConsoleFlags(a);
  breakaway = WantsOwnJob(a);
  // Created suspended when it gets a job of its own, so that it cannot start
  // a process before it is in that job.
  if (breakaway) flags |= CREATE_BREAKAWAY_FROM_JOB | CREATE_SUSPENDED;

  std::lock_guard<std::mutex> lock(gCreateLock);
  if (wantPipe) {
    h.Pipe = std::make_unique<win32::TOutputPipe>();
    if (!h.Pipe->Valid()) h.Pipe.reset();  // go on without
  }
  HANDLE write = h.Pipe ? h.Pipe->WriteEnd() : nullptr;
  if (flags & CREATE_NEW_CONSOLE) {  // its console window stays hidden
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  if (write) {
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = si.hStdError = write;
  }
  UseOpenStandardInput(a.Options, si, h);
  // Only the program's own handles are passed, named in a list; should the
  // system not take the list, the files we open are not inheritable anyway.
  THandleList inherited(HandlesToPass(si));
  STARTUPINFOEXW six{};
  six.StartupInfo = si;
  six.StartupInfo.cb = sizeof six;
  six.lpAttributeList = inherited.List();
  if (six.lpAttributeList) flags |= EXTENDED_STARTUPINFO_PRESENT;
  auto create = [&] {
    std::wstring line = Widen(a.Cmd);
    return CreateProcessFor(a.Options.Account, line.data(), &processSa, !inherited.Empty(), flags,
                            env.empty() ? nullptr : env.data(), folder.empty() ? nullptr : folder.c_str(),
                            &six.StartupInfo, &h.Info);
  };
  BOOL created = create();
  if (!created && six.lpAttributeList && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A system that takes no handle list: the standard handles are passed
    // as before; our own files are not inheritable anyway.
    PlatformLogF(llLastError, "RunCommand: the handle list was refused");
    six.lpAttributeList = nullptr;
    six.StartupInfo.cb = sizeof(STARTUPINFOW);
    flags &= ~EXTENDED_STARTUPINFO_PRESENT;
    created = create();
  }
  if (!created && breakaway) {
    PlatformLogF(llLastError, "RunCommand: possible unsupported CREATE_BREAKAWAY_FROM_JOB");
    flags &= ~(CREATE_BREAKAWAY_FROM_JOB | CREATE_SUSPENDED);
    breakaway = false;
    created = create();
  }
  DWORD error = created ? 0 : GetLastError();
  if (write) SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
  if (h.StdInRead) CloseHandle(std::exchange(h.StdInRead, nullptr));  // the program has its own now
  if (!created) win32::LogRunError("CreateProcessW", error, flags);
  return error;
}

}  // namespace

int LaunchProgram(const TLaunchArgs& a) {
  if (a.Cmd.empty()) return RunResultNothingRun;
  std::string exePart;
  if (!CommandExecutablePart(a.Cmd, exePart)) return RunResultNothingRun;
  std::wstring folder = a.WorkDir.empty() ? WorkFolderOf(exePart) : Widen(a.WorkDir);

  TWaitingLaunch l;
  l.Methods = SoftStopMethods.load();
  bool hasCallback = a.OnOutput && *a.OnOutput;
  TLaunchHandles h;
  bool breakaway = false;
  DWORD error = CreateChild(a, hasCallback || a.Capture, folder, h, breakaway);
  if (error) return -static_cast<int>(error);
  bool hasPipe = h.Pipe != nullptr;
  if (hasPipe || !(a.Flags & RfBit(rfShareConsole))) l.Methods &= TSoftStopMethods(~SmBit(smCtrlC));

  if (breakaway) {
    h.Job = CreateKillOnCloseJob(h.Info.dwProcessId, "CloseChildren", false);
    if (h.Job && !win32::AssignProcessHandle(h.Job.Native(), h.Info.hProcess, "CloseChildren")) h.Job.Close();
    ResumeThread(h.Info.hThread);
  }
  l.Process = h.Info.hProcess;
  l.Pid = h.Info.dwProcessId;
  l.Pipe = h.Pipe.get();
  l.OnOutput = hasCallback ? a.OnOutput : nullptr;
  l.Capture = hasPipe ? a.Capture : nullptr;
  l.Wake = a.Options.WakeEvent ? reinterpret_cast<HANDLE>(a.Options.WakeEvent->NativeHandle()) : nullptr;
  l.OwnGrace = a.Options.SoftStopTimeoutSeconds;
  l.IdleCallMs = a.Options.IdleCallMs;
  l.Steps = a.Options.Stop.Steps;

  win32::AnnounceProcess(l);
  TWaitDeadline deadline = TWaitDeadline::After(a.WaitLimitMs);
  if (h.Pipe) h.Pipe->CloseWriteEnd();  // reads see the end once the program and its heirs are gone
  if (!hasPipe && !a.Wait) return RunResultNotWaited;

  win32::WaitForEnd(l, deadline, true);
  std::uint32_t code = 0, queryError = 0;
  if (win32::QueryExit(l, code, queryError) == win32::TExitState::Ended)
    l.Result = static_cast<int>(code);
  else
    AbortProcess(l);
  if (h.Job && a.Options.Stop.EndLeftovers) win32::EndJobLeftovers(l, h.Job.Native());
  NoteLaunchEnd(EndText(l));
  win32::DrainOutput(l);
  return l.Result;
}

namespace win32 {

bool NeedsOwnConsole(const TStopPolicy& stop) {
  for (TSoftStep step : stop.Steps)
    if (step == TSoftStep::CtrlC || step == TSoftStep::CtrlBreak) return true;
  return false;
}

void LogRunError(std::string_view context, std::uint32_t error, std::int64_t value) {
  PlatformLogF(llDebug, "RunCommand: % = % (ctxt=%)", context,
               Fmt("% %", error, OsErrorName(static_cast<int>(error))), value);
}

TExitState QueryExit(const TWaitingLaunch& launch, std::uint32_t& exitCode, std::uint32_t& error) {
  bool ended = WaitForSingleObject(launch.Process, 0) == WAIT_OBJECT_0;  // before the code: no race
  DWORD code = 0;
  if (!GetExitCodeProcess(launch.Process, &code)) {
    error = GetLastError();
    return TExitState::Unknown;
  }
  exitCode = code;
  return code == STILL_ACTIVE && !ended ? TExitState::Running : TExitState::Ended;
}

}  // namespace win32

}  // namespace norv
