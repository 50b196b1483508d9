#include "execution/runner_actions.h"

#include <memory>

#include "daemon/daemon_settings.h"
#include "execution/exception_name.h"
#include "execution/service_runner.h"
#include "supervisor/supervisor.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "platform/system_info.h"

namespace norv {

namespace {

std::shared_ptr<TRedirectLog> OpenRedirection(TSupervisor& owner, const TSubService& service, bool toFile) {
  if (service.RedirectLogFile.empty() || !toFile) return nullptr;
  std::string fileName = WithPlatformDelimiters(owner.ExpandEntry(&service, service.RedirectLogFile, true));
  TRedirectOptions options;
  options.RotateFiles = service.RedirectLogRotateFiles;
  options.RotateBytes = service.RedirectLogRotateBytes;
  options.Compress = service.StartOptions & SoBit(soRedirectLogRotateCompress);
  options.KeepDays = service.RedirectLogKeepDays;
  if (const auto every = ParseRotationPeriod(service.RedirectLogRotateEvery))
    options.RotateEvery = *every;
  else
    TLog::Log(llWarning,
              "Start %: RedirectLogRotateEvery \"%\" is not hourly, daily, weekly or a number of seconds; "
              "output is rotated by size only",
              service.Name, EscapeControlChars(service.RedirectLogRotateEvery));
  try {
    auto log = std::make_shared<TRedirectLog>(fileName, options);
    TLog::Log(llTrace, "Start: redirecting console output to %", log->FileName());
    return log;
  } catch (const std::exception& e) {
    TLog::Log(llWarning, "Start: % when redirecting output to %", ExceptionName(e), fileName);
    return nullptr;
  }
}

// Where RedirectLogTo sends the output; a value that cannot be read, or the
// system's log where it takes no output, leaves it to the file.
TLogTargets OutputTargets(const TSubService& service) {
  std::optional<TLogTargets> targets = ParseLogTo(service.RedirectLogTo, false);
  if (!targets) {
    TLog::Log(llWarning, "Start %: RedirectLogTo \"%\" is not File, System or both; output goes to the file",
              service.Name, EscapeControlChars(service.RedirectLogTo));
    return TLogTargets{};
  }
  if (targets->System && !TSystemOutput::Supported()) {
    TLog::Log(llWarning, "Start %: the system's log takes no program output here; output goes to the file",
              service.Name);
    return TLogTargets{};
  }
  return *targets;
}

// The StartEnv entries as an environment block: "A=1\0B=2\0\0", expanded.
std::string EnvironmentBlock(TSupervisor& owner, const TSubService& service) {
  if (service.StartEnv.empty()) return {};
  std::string block;
  for (size_t i = 0; i < service.StartEnv.size(); ++i) {
    if (i > 0) block += '\0';
    block += service.StartEnv[i];
  }
  block.append(2, '\0');
  return owner.ExpandEntry(&service, block, false);
}

}  // namespace

void RunStartKind(TSupervisor& owner, TSubService& service, const TActionTarget& target) {
  if (!service.StartCommand.empty())
    throw ESupervisor(Fmt("%: only a single \"start\" is allowed per service", service.Name));
  TRunnerLaunch launch;
  launch.Command = target.CommandLine;
  const TLogTargets targets = OutputTargets(service);
  launch.Redirect = OpenRedirection(owner, service, targets.File);
  if (targets.System) launch.SystemOutput = std::make_unique<TSystemOutput>(OpenSystemLog(service.Name), service.Name);
  launch.Environment = EnvironmentBlock(owner, service);
  if (!service.StartWorkDir.empty()) launch.WorkDir = owner.ExpandEntry(&service, service.StartWorkDir, true);
  owner.Runners.Add(std::make_unique<TServiceRunner>(owner.Runners, service, std::move(launch)));
  owner.LevelRunners.push_back(&service);
  service.StartCommand = target.Target;
}

void RunStopKind(TSupervisor& owner, TSubService& service, const TActionTarget& target) {
  if (service.StartCommand.empty()) return;
  if (target.Target != service.StartCommand)
    throw ESupervisor(
        Fmt("% \"stop:%\" does not match \"start:%\"", service.Name, target.Target, service.StartCommand));
  // The runner stops its program with its own grace period (the definition's
  // StopRunAbortTimeoutSec), so stops running side by side keep theirs.
  if (!service.AbortRunner()) {
    TLog::Log(llDebug, "Stop: % with nothing running", target.Target);
    return;
  }
  SetState(&service, ssStopping, "", false);
  const std::int32_t grace = service.StopRunAbortTimeoutSec;
  const std::uint64_t seconds = grace > 0 ? 3 * std::uint64_t(grace) : 1;
  TLog::Log(llTrace, "Stop: % wait for ending up to % sec", target.Target, seconds);
  if (!owner.Runners.WaitUnlinked(service, GetTickCount64Ms() + seconds * 1000))
    TLog::Log(llWarning, "Stop: % timeout", target.Target);
  TLog::Log(llTrace, "Stop: % ExitCode=%", target.Target, service.LastExitCode.load());
  service.StartCommand.clear();
}

}  // namespace norv
