// Starting the sub-services level by level in ascending order, and stopping
// them in descending order, all sub-services of one level at once.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "execution/level_start_stop.h"

#include "execution/actions.h"
#include "execution/bounded_concurrency.h"
#include "execution/exception_name.h"
#include "execution/runner_actions.h"
#include "supervisor/supervisor.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "platform/service_status.h"
#include "platform/system_info.h"
#include "platform/wake_event.h"
#include "base/utf8_path.h"

namespace norv {

namespace {

constexpr std::uint32_t LevelPollMs = 10;

// The longest the wait for a level can take: its runners, then the pause.
std::uint32_t LevelWaitLimitMs(const TSupervisorSettings& settings) {
  std::uint64_t ms = std::uint64_t(std::max(settings.StartTimeoutSec, 0)) * 1000 + std::max(settings.StartDelayMS, 0);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, InfiniteWaitMs - 1));
}

// An optional sub-service (StartFailure continue) that did not start: shown
// failed, notified, and the start goes on; its runner, when it has one, keeps
// trying.
void ContinueWithout(TSubService& service, const std::string& why) {
  TLog::Log(llWarning, "StartServices: % did not start, the others go on (StartFailure continue): %", service.Name,
            why);
  SetState(&service, ssFailed, why, true);
  service.DoNotify(doStartFailed, why);
}

// One deadline for the whole level: a runner that takes long leaves the
// next one only the rest. False when a stop cut the wait short.
bool WaitForLevel(TSupervisor& supervisor, std::int32_t level) {
  const TSupervisorSettings& settings = supervisor.SupervisorSettings();
  ReportServiceStartStep(LevelWaitLimitMs(settings));
  if (settings.StartTimeoutSec > 0) {
    TLog::Log(llTrace, "StartServices: wait % sec for level #% start", settings.StartTimeoutSec, level);
    const std::uint64_t deadline = GetTickCount64Ms() + std::uint64_t(settings.StartTimeoutSec) * 1000;
    for (TSubService* service : supervisor.LevelRunners) {
      while (service->State != ssRunning) {
        if (GetTickCount64Ms() > deadline) {
          std::string why = Fmt("StartServices timeout waiting for %", service->Name);
          if (service->StartFailure != sofContinue) throw EStartTimeout(why);
          ContinueWithout(*service, why);
          break;
        }
        if (supervisor.WaitStartAborted(LevelPollMs)) return false;
      }
    }
  }
  if (settings.StartDelayMS > 0) {
    TLog::Log(llTrace, "StartServices: wait % ms after level #% start", settings.StartDelayMS, level);
    if (supervisor.WaitStartAborted(static_cast<std::uint32_t>(settings.StartDelayMS))) return false;
  }
  return !supervisor.StartAborted();
}

// DoStop catches its actions' failures itself, so only a failure of the
// machinery (memory) is left to log here.
void StopGuarded(TSupervisor& supervisor, TSubService& service) {
  try {
    DoStop(supervisor, service);
  } catch (const std::exception& e) {
    TLog::Log(llWarning, "StopServices: DoStop(%) failed as %", service.Name, ExceptionName(e));
  }
}

}  // namespace

bool ShouldStart(const TSubService& service, std::int32_t level) {
  return !service.Disabled && service.Level == level && service.State != ssRunning &&
         OperatingSystemMatches(service.OperatingSystem());
}

bool StartLevel(TSupervisor& supervisor, std::int32_t level, const std::vector<TSubService*>& members,
                const TStartFailure& onStartFailure) {
  supervisor.LevelRunners.clear();
  // Start actions (a `wait:` for a program, say) have no limit of their own.
  ReportServiceStartStep(InfiniteWaitMs);
  for (TSubService* service : members) {
    if (supervisor.StartAborted()) break;
    if (!ShouldStart(*service, level)) continue;
    if (!onStartFailure && service->StartFailure != sofContinue) {
      try {
        DoStart(supervisor, *service);
      } catch (const ERefusedStart& e) {
        // Nothing of it was launched: it alone fails.
        TLog::Log(llError, "StartServices: % not started: %", service->Name, e.what());
        SetState(service, ssFailed, e.what(), false);
      }
      continue;
    }
    try {
      DoStart(supervisor, *service);
    } catch (const std::exception& e) {
      if (service->StartFailure == sofContinue && !supervisor.StartAborted()) {
        ContinueWithout(*service, e.what());
        // Failed already: the level does not wait for its runner.
        std::erase(supervisor.LevelRunners, service);
      }
      if (onStartFailure) onStartFailure(*service, e);
    }
  }
  return WaitForLevel(supervisor, level);
}

// The sub-services of one level stop side by side (up to MaxStopThreads at
// once), each with its own stop list in its own order; the level is done
// when all are.
void StopLevel(TSupervisor& supervisor, const std::vector<TSubService*>& level) {
  if (level.empty()) return;
  if (level.size() == 1) {
    DoStop(supervisor, *level[0]);
    return;
  }
  const std::thread::id caller = std::this_thread::get_id();
  ForEachConcurrently(level.size(), MaxStopThreads, [&](std::size_t i) {
    // Without any thread to be had, ours does the work under its own name.
    if (std::this_thread::get_id() != caller) TLog::SetThreadName(Fmt("stop %", level[i]->Name));
    StopGuarded(supervisor, *level[i]);
  });
}

void TSupervisor::StartServices() {
  TLogScope scope("StartServices", this);
  if (!JobHandle && !(SupervisorSettings().Options & SaoBit(saoNoWinJob))) JobHandle = JoinSupervisorJob();
  for (std::int32_t level : Definitions.Levels) {
    std::vector<TSubService*> members;
    for (const auto& service : Definitions.Services)
      if (service->Level == level) members.push_back(service.get());
    if (!StartLevel(*this, level, members)) {
      TLog::Log(llDebug, "StartServices: stop requested during level #% start", level);
      break;
    }
  }
  RefreshStateFiles();
}

void TSupervisor::StopServices() {
  TLogScope scope("StopServices", this);
  const std::vector<TLevelGrace> graces = StopGraces(Definitions);
  for (auto level = Definitions.Levels.rbegin(); level != Definitions.Levels.rend(); ++level) {
    ReportServiceStopStep(RemainingStopMs(graces, *level));
    std::vector<TSubService*> members;
    for (const auto& service : Definitions.Services)
      if (!service->Disabled && service->Level == *level) members.push_back(service.get());
    StopLevel(*this, members);
  }
  const std::string& stateFile = SupervisorSettings().StateFile;
  if (stateFile.empty()) return;
  // The final page shows the states the stop left; the snapshot file goes,
  // but only one that this run wrote: a file that is not ours stays.
  bool written;
  {
    std::lock_guard<std::mutex> g(StateLock());
    WriteFinalStateFiles();
    written = !LastStateContent.empty();
  }
  FlushStateFiles();  // a write still on its way would bring the file back
  if (!written) return;
  TLog::Log(llTrace, "StopServices: Delete %", stateFile);
  std::error_code ec;
  std::filesystem::remove(Utf8ToPath(stateFile), ec);
}

}  // namespace norv
