// Kill-on-close job objects.
#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/launcher.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/win32/waiting_launch.h"

namespace norv {

namespace {

constexpr DWORD kKillOnCloseLimits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;  // 0x2800

// Ends every other process of a job this process belongs to. Closing the
// job's last handle would end this process as well, in the middle of its
// clean-up (and brings Wine's server down), so the handle stays open until
// the process exits; programs started after this still die with us.
void EndJobButThisProcess(HANDLE job) {
  std::vector<TProcessId> pids;
  int ended = 0;
  for (int round = 0; round < 10 && win32::OtherProcessesOfJob(job, pids) && !pids.empty(); ++round) {
    for (DWORD pid : pids) {
      HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
      if (!process) continue;
      if (TerminateProcess(process, RunResultKilled)) ++ended;
      WaitForSingleObject(process, 1000);
      CloseHandle(process);
    }
  }
  PlatformLogF(llTrace, "CloseWithParent: % processes of the job ended", ended);
  static std::mutex lock;
  static auto* retained = new std::vector<HANDLE>;  // closed by the system when the process ends
  std::lock_guard<std::mutex> g(lock);
  retained->push_back(job);
}

}  // namespace

void TJobHandle::Close() {
  HANDLE job = Native_;
  Native_ = nullptr;
  if (!job) return;
  BOOL inJob = FALSE;
  if (IsProcessInJob(GetCurrentProcess(), job, &inJob) && inJob)
    EndJobButThisProcess(job);
  else
    CloseHandle(job);
}

TJobHandle CreateKillOnCloseJob(TProcessId pid, std::string_view context, bool silentBreakaway) {
  std::string name = Fmt("AutoCloseChild%", pid);
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  SetLastError(0);
  HANDLE job = CreateJobObjectA(&sa, name.c_str());
  // A job of that name made by someone else would keep our processes alive
  // through its creator's handle, or hand them its limits: never use one.
  if (!job || GetLastError() == ERROR_ALREADY_EXISTS) {
    PlatformLogF(llLastError, "%: CreateJobObjectA(%)", context, name);
    if (job) CloseHandle(job);
    return {};
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      kKillOnCloseLimits | (silentBreakaway ? JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK : 0);
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    PlatformLogF(llLastError, "%: SetInformationJobObject(%)", context, name);
    CloseHandle(job);
    return {};
  }
  PlatformLogF(llTrace, "%: SetInformationJobObject(%) success", context, name);
  return TJobHandle(job);
}

bool AssignToJob(const TJobHandle& job, TProcessId pid, std::string_view context) {
  if (pid == GetCurrentProcessId()) return win32::AssignProcessHandle(job.Native(), GetCurrentProcess(), context);
  HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
  bool assigned = win32::AssignProcessHandle(job.Native(), process, context);
  if (process) CloseHandle(process);
  return assigned;
}

namespace win32 {

bool AssignProcessHandle(void* job, void* process, std::string_view context) {
  if (!job || !process || !AssignProcessToJobObject(job, process)) {
    PlatformLogF(llLastError, "%: AssignProcessToJobObject", context);
    return false;
  }
  PlatformLogF(llTrace, "%: AssignProcessToJobObject success", context);
  return true;
}

bool OtherProcessesOfJob(void* job, std::vector<TProcessId>& pids) {
  std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 4096 * sizeof(ULONG_PTR));
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()), nullptr) &&
      GetLastError() != ERROR_MORE_DATA)
    return false;
  pids.clear();
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
    if (list->ProcessIdList[i] != GetCurrentProcessId()) pids.push_back(static_cast<TProcessId>(list->ProcessIdList[i]));
  return true;
}

}  // namespace win32

}  // namespace norv
