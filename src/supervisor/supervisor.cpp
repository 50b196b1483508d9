#include "supervisor/supervisor.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>
#include <filesystem>
#include <limits>

#include "execution/periodic_thread.h"
#include "platform/console.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "platform/paths.h"
#include "platform/process_stop.h"
#include "platform/service_status.h"
#include "platform/system_info.h"
#include "base/utf8_path.h"

namespace norv {

namespace {

// Plain capital of the Latin-1 letter `code` (U+00C0..U+00FF), or 0 when it
// has no accent to drop.
char PlainCapital(unsigned code) {
  static constexpr char table[] =
      // U+00C0 .. U+00DF: ÀÁÂÃÄÅÆÇ ÈÉÊËÌÍÎÏ ÐÑÒÓÔÕÖ× ØÙÚÛÜÝÞß
      "AAAAAA\0C" "EEEEIIII" "\0NOOOOO\0" "OUUUUY\0\0"
      // U+00E0 .. U+00FF: àáâãäåæç èéêëìíîï ðñòóôõö÷ øùúûüýþÿ
      "AAAAAA\0C" "EEEEIIII" "\0NOOOOO\0" "OUUUUY\0Y";
  return code >= 0xC0 && code <= 0xFF ? table[code - 0xC0] : '\0';
}

}  // namespace

std::string PlainUpperCase(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Every Latin-1 letter is a two-byte sequence C3 80..C3 BF in UTF-8.
    if (c == 0xC3 && i + 1 < name.size()) {
      unsigned char next = static_cast<unsigned char>(name[i + 1]);
      char plain = (next >= 0x80 && next <= 0xBF) ? PlainCapital(0xC0u + (next - 0x80u)) : '\0';
      if (plain) {
        result += plain;
        ++i;
        continue;
      }
    }
    result += UpperChar(name[i]);
  }
  return result;
}

TSupervisor::TSupervisor(TSubServiceClass serviceClass, const std::string& sectionName,
                         const std::string& workFolder, const std::string& settingsFolder,
                         const std::string& logFolder, const std::string& settingsExt,
                         const std::string& settingsName, TSettingsFileOptions options)
    : TDaemon(std::make_unique<TSupervisorSettings>(), workFolder, settingsFolder, logFolder, settingsExt,
              settingsName, options, sectionName),
      ServiceClass(std::move(serviceClass)) {
  // The platform layer logs through PlatformLog, which by default writes to
  // the same process-wide TLog that the daemon configured from our settings,
  // filtered by the same levels: no hook of our own is needed.
  ResolvePathSettings();
}

TSupervisor::~TSupervisor() {
  try {
    Stop();
  } catch (const std::exception& e) {
    TLog::Add(llException, Fmt("~TSupervisor: Stop raised %", e.what()), this);
  }
  // A process still being stopped is killed at once from here on.
  SoftStopTimeoutSeconds = 0;
  // The runners go first, without grace, so that none still works for a
  // definition that is being destroyed.
  Runners.EndAll();
  // A notification still being sent uses this object: it is cut short.
  Notifications.Stop(0);
  Definitions.Clear();
  // Closing the kill-on-close job ends every process still in it.
  JobHandle.Close();
  FlushStateFiles();
  if (OwnsStateFile_) {
    // The empty temporary file made at construction, never used by a run.
    std::error_code ec;
    std::filesystem::path path = Utf8ToPath(SupervisorSettings().StateFile);
    if (std::filesystem::file_size(path, ec) == 0 && !ec) std::filesystem::remove(path, ec);
  }
}

void TSupervisor::ResolvePathSettings() {
  TSupervisorSettings& s = SupervisorSettings();
  if (s.Folder.find('%') != std::string::npos) s.Folder = ExpandSettingPath(s.Folder);
  // An empty folder stays empty rather than becoming the root folder.
  if (!s.Folder.empty()) s.Folder = IncludeTrailingDelimiter(s.Folder);

  if (s.StateFile.empty()) {
    if (s.SettingsOptions & SfoBit(sfoSaveDisabled)) {
      s.StateFile = Fmt("%%-state", WorkFolder(), s.ServiceName);
    } else {
      s.StateFile = TemporaryFileName();
      OwnsStateFile_ = true;
    }
  } else {
    std::string expanded = ExpandSettingPath(s.StateFile);
    s.StateFile = expanded.empty() ? expanded : ExpandFileName(expanded);
  }

  if (!s.CommandFile.empty()) {
    if (s.CommandFile.find('%') != std::string::npos) {
      std::string expanded = ExpandSettingPath(s.CommandFile);
      s.CommandFile = expanded.empty() ? expanded : ExpandFileName(expanded);
    } else if (!ExtractFilePath(s.CommandFile).empty()) {
      s.CommandFile = ExpandFileName(s.CommandFile);
    } else {
      s.CommandFile = s.Folder + s.CommandFile;
    }
  }

  if (s.HtmlStateFileIdentifier.empty())
    s.HtmlStateFileIdentifier = Fmt("% Current State", PlainUpperCase(s.ServiceName));
}

std::unique_ptr<TSubService> TSupervisor::CreateDefinition() const {
  return ServiceClass ? ServiceClass() : std::make_unique<TSubService>();
}

void TSupervisor::Start() {
  // Marked before the lock, so that a Resume meanwhile waits its turn
  // without waiting for the lock.
  SetStarting(true);
  std::lock_guard<std::mutex> g(LifecycleLock_);
  if (Started_) {
    SetStarting(false);
    return;
  }
  Started_ = true;
  StartAborted_ = false;
  try {
    PrepareStateFile();
    if (Definitions.Services.empty()) GetServices(Definitions, *this);
    MarkServing();
    StartServices();
    if (!StartAborted_) StartWatching();
  } catch (...) {
    SetStarting(false);
    throw;
  }
  if (SetStarting(false) && !StartAborted_) {
    std::lock_guard<std::mutex> list(DefinitionsLock_);
    WakePausedRunners();
  }
}

bool TSupervisor::SetStarting(bool starting) {
  std::lock_guard<std::mutex> g(PendingLock_);
  Starting_ = starting;
  return std::exchange(ResumePending_, false);
}

void TSupervisor::Stop() {
  // A start in progress holds the lifecycle lock until its levels are done:
  // cut it short so that the stop follows at once.
  AbortStart();
  std::lock_guard<std::mutex> g(LifecycleLock_);
  if (!Started_) return;
  Started_ = false;
  StopWatching();
  StopServices();
  // What the stop itself notified is given a bounded time to go out.
  Notifications.Stop(NotifyTimeoutMs(SupervisorSettings()));
}

void TSupervisor::Resume() {
  bool queued;
  {
    std::lock_guard<std::mutex> pending(PendingLock_);
    // The start holds the lifecycle lock until its levels are done; the
    // caller (a service manager's control, a signal) must not wait for it.
    queued = Starting_;
    if (queued) ResumePending_ = true;
  }
  if (queued) {
    TLog::Add(llInfo, "Resume: the start is in progress: paused sub-services are retried when it ends", this);
    return;
  }
  std::lock_guard<std::mutex> g(LifecycleLock_);
  // A reload on the watchdog thread may swap the list meanwhile.
  std::lock_guard<std::mutex> list(DefinitionsLock_);
  WakePausedRunners();
}

std::vector<std::string> TSupervisor::WakePausedRunners() {
  std::vector<std::string> woken;
  for (const auto& definition : Definitions.Services) {
    if (definition->Disabled || definition->State != ssPaused || !definition->HasRunner()) continue;
    ConsoleWrite("Retry " + EscapeControlChars(definition->Name), ccLightGray);
    definition->WakeRunner();
    woken.push_back(definition->Name);
  }
  return woken;
}

void TSupervisor::AbortStart() {
  {
    std::lock_guard<std::mutex> g(AbortLock_);
    StartAborted_ = true;
  }
  AbortWake_.notify_all();
}

bool TSupervisor::WaitStartAborted(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(AbortLock_);
  return AbortWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return StartAborted_.load(); });
}

std::string TSupervisor::StatusSummary() {
  std::lock_guard<std::mutex> g(StateLock_);
  return StatusSummaryLocked();
}

std::string TSupervisor::StatusSummaryLocked() const {
  int counts[ServiceStateCount] = {};
  // Counted apart: neither is a sub-service that failed to come up.
  int actionsOnly = 0, disabled = 0;
  for (const auto& definition : Definitions.Services) {
    const TServiceState state = definition->ShownState();
    if (definition->Disabled)
      ++disabled;
    else if (state == ssNotInstalled && !definition->HasKeepAlive())
      ++actionsOnly;
    else
      ++counts[state];
  }
  std::string summary;
  const auto add = [&summary](int count, std::string_view name) {
    if (count != 0) summary += Fmt(summary.empty() ? "% %" : ", % %", count, name);
  };
  for (int state = 0; state < ServiceStateCount; ++state)
    add(counts[state], state == ssNotInstalled ? "not installed" : LowerCase(StateText(TServiceState(state))));
  add(actionsOnly, "start actions only");
  add(disabled, "disabled");
  return summary.empty() ? "no sub-services" : summary;
}

std::uint32_t TSupervisor::OrderedStopSeconds() {
  if (Started_) {
    std::lock_guard<std::mutex> list(DefinitionsLock_);
    return WholeStopMs(StopGraces(Definitions)) / 1000;
  }
  TSubServiceSet set;
  try {
    GetServices(set, *this);
  } catch (const std::exception& e) {
    TLog::Add(llException, Fmt("OrderedStopSeconds: %", e.what()), this);
    return 0;
  }
  return WholeStopMs(StopGraces(set)) / 1000;
}

std::uint32_t TSupervisor::OrderedStartSeconds() {
  TSubServiceSet set;
  try {
    GetServices(set, *this);
  } catch (const std::exception& e) {
    TLog::Add(llException, Fmt("OrderedStartSeconds: %", e.what()), this);
    return 0;
  }
  const TSupervisorSettings& s = SupervisorSettings();
  const std::uint64_t wait = std::uint64_t(std::max(s.StartTimeoutSec, 0));
  const std::uint64_t pause = (std::uint64_t(std::max(s.StartDelayMS, 0)) + 999) / 1000;
  std::uint64_t total = (wait + pause) * set.Levels.size();
  // The readiness probes of a level's start lists run one after the other.
  for (const auto& definition : set.Services)
    if (!definition->Disabled) total += definition->ReadyWaitSeconds();
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max() / 2));
}

void TSupervisor::ReplaceDefinitions(const std::function<void(TSubServiceSet& definitions)>& change) {
  std::lock_guard<std::mutex> list(DefinitionsLock_);
  std::lock_guard<std::mutex> g(StateLock_);
  change(Definitions);
  WriteStateFiles();
}

void TSupervisor::SetSupervisorMessage(std::string_view text) {
  std::lock_guard<std::mutex> g(StateLock_);
  if (SupervisorMessage_ == text) return;
  SupervisorMessage_ = text;
  // The snapshot file has no room for it, so only the status pages change.
  WriteHtmlState();
}

std::string TSupervisor::SupervisorMessage() {
  std::lock_guard<std::mutex> g(StateLock_);
  return SupervisorMessage_;
}

void TSupervisor::RefreshStateFiles() {
  {
    std::lock_guard<std::mutex> g(StateLock_);
    WriteStateFiles();
  }
  FlushStateFiles();
}

// SetState with `record` run on the definition in the same locked step, so
// the state files never show the new state with the old launch facts.
struct TLockedStateChange {
  /// `record` returns false to leave the state as it is.
  template <typename F>
  static void Apply(TSubService* definition, TServiceState state, std::string_view text, bool reset, F&& record);
  static void SetLastStop(TSubService* definition, std::string_view stop) {
    if (!definition) return;
    TSupervisor* owner = definition->Owner;
    std::unique_lock<std::mutex> lock;
    if (owner) lock = std::unique_lock<std::mutex>(owner->StateLock_);
    if (definition->LastStop == stop) return;
    definition->LastStop = stop;
    // The binary snapshot has no room for it: only the status files change.
    if (owner) owner->WriteHtmlState();
  }
};

template <typename F>
void TLockedStateChange::Apply(TSubService* definition, TServiceState state, std::string_view text, bool reset,
                         F&& record) {
  if (!definition) return;
  TSupervisor* owner = definition->Owner;
  std::unique_lock<std::mutex> lock;
  if (owner) lock = std::unique_lock<std::mutex>(owner->StateLock_);
  if (!record(*definition)) return;
  definition->State = state;
  if (reset) definition->StateMessage.clear();
  if (!text.empty()) {
    if (!definition->StateMessage.empty()) definition->StateMessage += ", ";
    // Shown in the state files and the listing, line by line.
    definition->StateMessage += EscapeControlChars(text);
  }
  if (!owner) return;
  if (TLog::Enabled(llTrace)) TLog::Add(llTrace, Fmt("SetState(%) [%]", StateText(state), text), definition);
  owner->WriteStateFiles();
  if (!ServiceStatusWanted()) return;
  std::string summary = owner->StatusSummaryLocked();
  lock.unlock();
  ReportServiceStatus(summary);
}

void SetState(TSubService* definition, TServiceState state, std::string_view text, bool reset) {
  TLockedStateChange::Apply(definition, state, text, reset, [](TSubService&) { return true; });
}

void SetLaunchStarting(TSubService* definition, std::string_view command) {
  TLockedStateChange::Apply(definition, ssStarting, command, true, [](TSubService& d) {
    ++d.Launches;
    d.LaunchTime = static_cast<std::int64_t>(std::time(nullptr));
    d.RunningPid = 0;
    return true;
  });
}

void SetLaunchRunning(TSubService* definition, std::uint32_t pid) {
  std::string text = Fmt("PID=%", pid);
  TLockedStateChange::Apply(definition, ssRunning, text, false, [pid, &text](TSubService& d) {
    if (d.Checking && d.State == ssErrorRetrievingState && d.StateBeforeCheck == ssStarting) {
      // Shown when the check gives the state back, unless it sets its own.
      d.RunningPid = pid;
      d.StateBeforeCheck = ssRunning;
      if (!d.MessageBeforeCheck.empty()) d.MessageBeforeCheck += ", ";
      d.MessageBeforeCheck += text;
      return false;
    }
    if (d.State != ssStarting) return false;  // a stop or a failure came first
    d.RunningPid = pid;
    return true;
  });
}

void SetLaunchEnded(TSubService* definition, std::int32_t exitCode, std::string_view how, std::string_view stop) {
  std::string text = how.empty() ? Fmt("ExitCode=%", exitCode) : Fmt("ExitCode=% (%)", exitCode, how);
  TLockedStateChange::Apply(definition, ssStopped, text, false, [exitCode, stop](TSubService& d) {
    d.RunningPid = 0;
    d.LaunchEnded = true;
    d.EndedExitCode = exitCode;
    if (!stop.empty()) d.LastStop = stop;
    return true;
  });
}

void SetLastStop(TSubService* definition, std::string_view stop) { TLockedStateChange::SetLastStop(definition, stop); }

}  // namespace norv
