/*
 * Turns start and stop actions into keep-alive runners. RunStartKind gathers what a launch needs:
 * the environment block, the run account, the shown command, the output targets and redirection
 * file, and the work folder. It hands them to a new TServiceRunner owned by owner.Runners and
 * records StartCommand, so a second start throws and a later stop can be matched. RunStopKind
 * aborts that runner, waits for it to unlink and clears StartCommand. Faults in the definition
 * raise ERefusedStart, while redirection problems are only logged and the start goes on.
 */
#include "execution/runner_actions.h"

#include <memory>

#include "daemon/daemon_settings.h"
#include "execution/exception_name.h"
#include "execution/service_runner.h"
#include "supervisor/supervisor.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "base/command_line.h"
#include "base/environment_file.h"
#include "platform/file_content.h"
#include "platform/file_trust.h"
#include "platform/system_info.h"

namespace norv {

namespace {

std::shared_ptr<TRedirectLog> OpenRedirection(TSupervisor& owner, const TSubService& service, bool toFile,
                                              const TRunAccount* account) {
  // There is no file when the definition names none or its output targets exclude File; the runner
  // then gets a null redirection.
  if (service.RedirectLogFile.empty() || !toFile) return nullptr;
  std::string fileName = WithPlatformDelimiters(owner.ExpandEntry(&service, service.RedirectLogFile, true));
  TRedirectOptions options;
  options.RotateFiles = service.RedirectLogRotateFiles;
  options.RotateBytes = service.RedirectLogRotateBytes;
  // Compression is one bit of StartOptions, not a field of its own.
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
    // The constructor raises when nothing can be opened; the catch below turns that into a warning
    // and a null redirection, so the program still starts. A failure to share the file with the
    // account's group only warns, and the file stays in use.
    auto log = std::make_shared<TRedirectLog>(fileName, options);
    // Ours, made before the program runs; its account may read it.
    if (account && !ShareWithAccountGroup(log->FileName(), *account))
      TLog::Log(llWarning, "Start: % cannot be made readable by the group of %", log->FileName(), service.User);
    TLog::Log(llTrace, "Start: redirecting console output to %", log->FileName());
    return log;
  } catch (const std::exception& e) {
    // The expanded name is logged, since no FileName() exists when construction failed.
    TLog::Log(llWarning, "Start: % when redirecting output to %", ExceptionName(e), fileName);
    return nullptr;
  }
}

// Where RedirectLogTo sends the output; a value that cannot be read, or the
// system's log where it takes no output, leaves it to the file.
TLogTargets OutputTargets(const TSubService& service) {
  // Each fallback below returns a default-built TLogTargets, the file-only choice that the
  // warnings announce.
  std::optional<TLogTargets> targets = ParseLogTo(service.RedirectLogTo, false);
  if (!targets) {
    TLog::Log(llWarning, "Start %: RedirectLogTo \"%\" is not File, System or both; output goes to the file",
              service.Name, EscapeControlChars(service.RedirectLogTo));
    return TLogTargets{};
  }
  // Even File plus System falls back wholly to the default here, since the system part cannot be
  // honoured.
  if (targets->System && !TSystemOutput::Supported()) {
    TLog::Log(llWarning, "Start %: the system's log takes no program output here; output goes to the file",
              service.Name);
    return TLogTargets{};
  }
  return *targets;
}

// The entries of one EnvironmentFile (its name expanded; a leading '-' makes
// it optional). Its values are taken as written, never expanded, and never
// quoted in a message.
std::vector<std::string> EnvironmentFileEntries(TSupervisor& owner, const TSubService& service,
                                                const std::string& entry) {
  // Example: "-/etc/x.env" is optional and names /etc/x.env, while "/etc/x.env" must exist.
  const bool optional = entry.starts_with('-');
  const std::string fileName =
      WithPlatformDelimiters(owner.ExpandEntry(&service, optional ? entry.substr(1) : entry, true));
  // The trust check comes before any read, so a refused file is not read here.
  if (std::string refused = ConfigurationTrustProblem("EnvironmentFile", fileName); !refused.empty())
    throw ERefusedStart(Fmt("%: %", service.Name, refused));
  std::string text;
  // A refused, oversized, irregular or unreadable file raises even when optional; the leading '-'
  // excuses only a missing file.
  switch (ReadFileContent(fileName, text, EnvironmentFileMaxBytes)) {
    case TFileRead::Read:
      try {
        return ParseEnvironmentFile(text, fileName);
      } catch (const ESupervisor& e) {
        throw ERefusedStart(Fmt("%: %", service.Name, e.what()));
      }
    case TFileRead::Missing:
      if (optional) return {};
      throw ERefusedStart(Fmt("%: EnvironmentFile % does not exist", service.Name, fileName));
    case TFileRead::TooLarge:
      throw ERefusedStart(
          Fmt("%: EnvironmentFile % is larger than % bytes", service.Name, fileName, EnvironmentFileMaxBytes));
    case TFileRead::NotRegular:
      throw ERefusedStart(Fmt("%: EnvironmentFile % is not a regular file", service.Name, fileName));
    // Failed, and any value the switch does not list, falls through to the general cannot-be-read
    // refusal.
    case TFileRead::Failed: break;
  }
  throw ERefusedStart(Fmt("%: EnvironmentFile % cannot be read", service.Name, fileName));
}

// The StartEnv entries, expanded, then those of the environment files, as an
// environment block: "A=1\0B=2\0\0".
std::string EnvironmentBlock(TSupervisor& owner, const TSubService& service) {
  std::string block;
  for (const std::string& entry : service.StartEnv) block += entry + '\0';
  // Each entry ends with a NUL and the block gets one more, so the expansion sees a complete
  // block. The trailing NULs are then stripped so file entries can be joined with single
  // separators.
  if (!block.empty()) block = owner.ExpandEntry(&service, block + '\0', false);
  while (!block.empty() && block.back() == '\0') block.pop_back();
  for (const std::string& file : service.EnvironmentFile)
    for (const std::string& entry : EnvironmentFileEntries(owner, service, file))
      block += (block.empty() ? "" : std::string(1, '\0')) + entry;
  // An empty block stays empty. Example: entries A=1 and B=2 become "A=1\0B=2" and then
  // "A=1\0B=2\0\0".
  if (!block.empty()) block.append(2, '\0');
  return block;
}

}  // namespace

std::shared_ptr<const TRunAccount> AccountOf(const TSubService& service) {
  // No account is resolved, and null is returned, only when User, Group and Password are all
  // empty.
  if (service.User.empty() && service.Group.empty() && service.Password.empty()) return nullptr;
  std::string error;
  std::shared_ptr<const TRunAccount> account =
      ResolveRunAccount({service.User, service.Group, service.Password}, error);
  // A resolution failure becomes ERefusedStart, naming the service and the resolver's message.
  if (!account) throw ERefusedStart(Fmt("%: %", service.Name, error));
  return account;
}

std::string ShownCommand(const TSubService& service, std::string_view command) {
  // With HideArguments set, only the program part is shown; when CommandExecutablePart finds none,
  // "(hidden)" stands in rather than the full line.
  if (!service.HideArguments) return std::string(command);
  std::string program;
  CommandExecutablePart(command, program);
  return program.empty() ? std::string("(hidden)") : program;
}

void RunStartKind(TSupervisor& owner, TSubService& service, const TActionTarget& target) {
  // A non-empty StartCommand means a start of this definition is still recorded and no stop has
  // cleared it.
  if (!service.StartCommand.empty())
    throw ESupervisor(Fmt("%: only a single \"start\" is allowed per service", service.Name));
  TRunnerLaunch launch;
  launch.Command = target.CommandLine;
  // The environment and the account come first, so either can raise ERefusedStart before any file
  // is opened or any runner is made.
  launch.Environment = EnvironmentBlock(owner, service);
  launch.Account = AccountOf(service);
  launch.Shown = ShownCommand(service, target.CommandLine);
  const TLogTargets targets = OutputTargets(service);
  // The resolved account is passed so its group may read the file; a null result leaves the
  // program's output unwritten to any file.
  launch.Redirect = OpenRedirection(owner, service, targets.File, launch.Account.get());
  if (targets.System) launch.SystemOutput = std::make_unique<TSystemOutput>(OpenSystemLog(service.Name), service.Name);
  if (!service.StartWorkDir.empty()) launch.WorkDir = owner.ExpandEntry(&service, service.StartWorkDir, true);
  // LevelRunners and StartCommand are set only after Add, so a throw anywhere above leaves neither
  // of them changed.
  owner.Runners.Add(std::make_unique<TServiceRunner>(owner.Runners, service, std::move(launch)));
  owner.LevelRunners.push_back(&service);
  service.StartCommand = target.Target;
}

void RunStopKind(TSupervisor& owner, TSubService& service, const TActionTarget& target) {
  // Nothing was started, or it was already stopped, so the stop does nothing.
  if (service.StartCommand.empty()) return;
  if (target.Target != service.StartCommand)
    throw ESupervisor(
        Fmt("% \"stop:%\" does not match \"start:%\"", service.Name, ShownCommand(service, target.Target),
            ShownCommand(service, service.StartCommand)));
  // The runner stops its program with its own grace period (the definition's
  // StopRunAbortTimeoutSec), so stops running side by side keep theirs.
  const std::string shown = ShownCommand(service, target.Target);
  // AbortRunner answering false is taken as nothing running; the state is then not moved to
  // stopping.
  if (!service.AbortRunner()) {
    TLog::Log(llDebug, "Stop: % with nothing running", shown);
    return;
  }
  SetState(&service, ssStopping, "", false);
  const std::int32_t grace = service.StopRunAbortTimeoutSec;
  // Example: a grace of 10 s waits up to 30 s; a grace of zero or less waits 1 s.
  const std::uint64_t seconds = grace > 0 ? 3 * std::uint64_t(grace) : 1;
  TLog::Log(llTrace, "Stop: % wait for ending up to % sec", shown, seconds);
  // The deadline uses the monotonic clock that WaitUnlinked reads. On timeout only a warning is
  // logged, and StartCommand is still cleared below.
  if (!owner.Runners.WaitUnlinked(service, GetTickCount64Ms() + seconds * 1000))
    TLog::Log(llWarning, "Stop: % timeout", shown);
  TLog::Log(llTrace, "Stop: % ExitCode=%", shown, service.LastExitCode.load());
  // Clearing it lets a later start of this definition go ahead and makes a repeated stop do
  // nothing.
  service.StartCommand.clear();
}

}  // namespace norv
