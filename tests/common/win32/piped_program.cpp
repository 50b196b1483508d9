/*
 * Starts a Windows program with its standard output connected to an anonymous pipe and its
 * standard input and error on NUL. The test can then read that output until a cue appears and wait
 * for the exit code. TImpl holds the process handles, the parent's reading end, the collected
 * output and the exit code once it is known. ReadUntil checks the pipe with PeekNamedPipe, so a
 * read never blocks past the deadline. The destructor terminates a program whose exit was not
 * observed, then closes every handle.
 */
#include "common/piped_program.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace norv::test {

// ExitCode is set only by WaitForExit, once it has seen the exit, and is never cleared.
struct TPipedProgram::TImpl {
  PROCESS_INFORMATION Info{};
  HANDLE Read = nullptr;
  std::optional<int> ExitCode;
  std::string Output;
};

namespace {

void CloseOne(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

std::wstring Wide(const std::string& s) {
  // The first call only measures the converted length and the second one fills the buffer; an
  // empty string gives an empty result.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Writes into the pipe until it takes no more, then makes it waiting again
// (the program shares the pipe's mode).
void FillUp(HANDLE write) {
  // In no-wait mode a write to a full pipe writes nothing instead of blocking, which is what ends
  // the loop.
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!SetNamedPipeHandleState(write, &mode, nullptr, nullptr)) return;
  const std::string block(4096, '.');
  DWORD written = 0;
  while (WriteFile(write, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) && written > 0) {
  }
  mode = PIPE_READMODE_BYTE | PIPE_WAIT;
  // Blocking mode is restored because the child writes through this same pipe and shares its mode.
  SetNamedPipeHandleState(write, &mode, nullptr, nullptr);
}

}  // namespace

TPipedProgram::TPipedProgram(const TPipedStart& start) : Impl_(std::make_unique<TImpl>()) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE write = nullptr;
  // If CreatePipe fails, Info stays zeroed, so Started() is false.
  if (!CreatePipe(&Impl_->Read, &write, &inherit, 0)) return;
  // The reading end is kept out of the child, so only the parent holds it.
  SetHandleInformation(Impl_->Read, HANDLE_FLAG_INHERIT, 0);
  if (start.FillPipe) FillUp(write);
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null;
  si.hStdOutput = write;
  si.hStdError = null;
  std::wstring line;
  // Each argument is wrapped in quotes and separated by a space: {"a.exe", "x y"} gives "a.exe" "x
  // y".
  for (const std::string& a : start.Args) line += (line.empty() ? L"\"" : L" \"") + Wide(a) + L"\"";
  std::wstring folder = Wide(start.WorkDir);
  // On failure Info is reset to zero, so Started() reports false.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &si, &Impl_->Info))
    Impl_->Info = PROCESS_INFORMATION{};
  // The parent closes its writing end. Once the child exits, no writer remains and PeekNamedPipe
  // fails.
  CloseOne(write);
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
}

TPipedProgram::~TPipedProgram() {
  // Only a program whose exit was never observed is terminated, and the wait for it is bounded by
  // 10 seconds.
  if (Started() && !Impl_->ExitCode) {
    TerminateProcess(Impl_->Info.hProcess, 255);
    WaitForSingleObject(Impl_->Info.hProcess, 10000);
  }
  CloseOne(Impl_->Info.hProcess);
  CloseOne(Impl_->Info.hThread);
  CloseOne(Impl_->Read);
}

bool TPipedProgram::Started() const { return Impl_->Info.hProcess != nullptr; }
TProcessId TPipedProgram::Pid() const { return Impl_->Info.dwProcessId; }
const std::string& TPipedProgram::Output() const { return Impl_->Output; }
void TPipedProgram::CloseReader() { CloseOne(Impl_->Read); }

bool TPipedProgram::ReadUntil(std::string_view cue, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Impl_->Output.find(cue) == std::string::npos) {
    // The cue is checked before any read, so output already collected satisfies the call without
    // reading more.
    if (!Impl_->Read || std::chrono::steady_clock::now() >= deadline) return false;
    DWORD available = 0;
    if (!PeekNamedPipe(Impl_->Read, nullptr, 0, nullptr, &available, nullptr)) return false;  // writer gone
    if (available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    char buffer[4096];
    DWORD n = 0;
    // At most the bytes already available are read, so ReadFile returns without blocking.
    if (!ReadFile(Impl_->Read, buffer, available < sizeof buffer ? available : sizeof buffer, &n, nullptr)) return false;
    Impl_->Output.append(buffer, n);
  }
  return true;
}

std::optional<int> TPipedProgram::WaitForExit(int timeoutMs) {
  if (!Started() || Impl_->ExitCode) return Impl_->ExitCode;
  // A time-out returns nullopt without caching anything, so a later call can wait again.
  if (WaitForSingleObject(Impl_->Info.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(Impl_->Info.hProcess, &code)) return std::nullopt;
  // The code is cached, so later calls return it at once and the destructor no longer terminates
  // the program.
  Impl_->ExitCode = static_cast<int>(code);
  return Impl_->ExitCode;
}

}  // namespace norv::test
