// The verbs that send a command to the running supervisor through its command
// folder and show its answer: /reload, /restart, /halt, /launch, /rotate and
// /signal, and /retry and /resume when no installed service runs to take the
// continue control.
#include <algorithm>
#include <cstdint>

#include "base/exceptions.h"
#include "base/log.h"
#include "execution/command_channel.h"
#include "platform/console.h"
#include "platform/exe_info.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "supervisor/supervisor.h"

namespace norv {

namespace {

// Besides what the stops may take: the wait for the next watchdog tick, a
// command queued before ours, the start actions.
constexpr std::uint32_t ReplyWaitBaseSeconds = 30;

struct TCommandVerb {
  TSupervisorVerb Verb;
  const char* Switch;   ///< as the user types it
  const char* Command;  ///< as the supervisor reads it
};
constexpr TCommandVerb CommandVerbs[] = {
    {TSupervisorVerb::Reload, "reload", "reload"},
    {TSupervisorVerb::Restart, "restart", "restart"},
    {TSupervisorVerb::Halt, "halt", "stop"},
    {TSupervisorVerb::Launch, "launch", "start"},
    {TSupervisorVerb::Retry, "retry", "resume"},
    {TSupervisorVerb::Resume, "resume", "resume"},
    {TSupervisorVerb::Rotate, "rotate", "rotate"},
    {TSupervisorVerb::Signal, "signal", "signal"},
};

const TCommandVerb& CommandVerbOf(TSupervisorVerb verb) {
  for (const TCommandVerb& v : CommandVerbs)
    if (v.Verb == verb) return v;
  return CommandVerbs[0];
}

// The command line for the supervisor; raises the syntax for a wrong count.
std::string CommandLineOf(const TCommandVerb& verb, const std::vector<std::string>& parameters) {
  if (verb.Verb == TSupervisorVerb::Reload || verb.Verb == TSupervisorVerb::Retry ||
      verb.Verb == TSupervisorVerb::Resume) {
    if (parameters.size() > 1) throw ESupervisor(Fmt("Syntax is % /%", ExeName(), verb.Switch));
    return verb.Command;
  }
  if (verb.Verb == TSupervisorVerb::Rotate) {
    // The name is optional: without it, every output and the log.
    if (parameters.size() > 2) throw ESupervisor(Fmt("Syntax is % /% [\"<servicename>\"]", ExeName(), verb.Switch));
    const std::string name = parameters.size() == 2 ? TrimControl(parameters[1]) : std::string();
    return name.empty() ? std::string(verb.Command) : std::string(verb.Command) + " " + name;
  }
  if (verb.Verb == TSupervisorVerb::Signal) {
    // The signal is checked by the supervisor, which knows what its platform takes.
    const std::string name = parameters.size() == 3 ? TrimControl(parameters[1]) : std::string();
    const std::string signal = parameters.size() == 3 ? TrimControl(parameters[2]) : std::string();
    if (name.empty() || signal.empty() || signal.find_first_of(" \t") != std::string::npos)
      throw ESupervisor(Fmt("Syntax is % /% \"<servicename>\" <SIGNAL>", ExeName(), verb.Switch));
    return Fmt("% % %", verb.Command, name, signal);
  }
  const std::string name = parameters.size() == 2 ? TrimControl(parameters[1]) : std::string();
  if (name.empty()) throw ESupervisor(Fmt("Syntax is % /% \"<servicename>\"", ExeName(), verb.Switch));
  return std::string(verb.Command) + " " + name;
}

// False when the mark of a serving supervisor is surely not held; a mark
// that cannot be tested (no right to read it) gives the benefit of the doubt.
bool SomeoneServes(const std::string& folder) {
  switch (ProbeFileLock(ServingMarkOf(folder))) {
    case TLockProbe::Free:
    case TLockProbe::Missing: return false;
    case TLockProbe::Held:
    case TLockProbe::Unknown: return true;
  }
  return true;
}

void ReportFailure(const std::string& text) {
  TLog::Log(llError, "%", text);
  ConsoleWrite(text, ccLightRed);
  TDaemon::SetExitCode(1);
}

}  // namespace

std::uint32_t TSupervisor::CommandReplySeconds() {
  // A reload may start every level, each within its start limits; a restart
  // may wait up to three grace periods for each stop.
  const std::uint64_t total =
      ReplyWaitBaseSeconds + 3 * std::uint64_t(OrderedStopSeconds()) + std::uint64_t(OrderedStartSeconds());
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu / 1000));
}

void TSupervisor::SendToRunning(TSupervisorVerb verb, const std::vector<std::string>& parameters) {
  WriteBanner();
  SendToConsoleSupervisor(verb, parameters);
}

void TSupervisor::SendToConsoleSupervisor(TSupervisorVerb verb, const std::vector<std::string>& parameters) {
  const TCommandVerb& chosen = CommandVerbOf(verb);
  const std::string command = CommandLineOf(chosen, parameters);
  const std::string folder = CommandFolderOf(SupervisorSettings().CommandFile);
  if (folder.empty()) throw ESupervisor("No CommandFile is set: the running supervisor takes no commands");
  // The mark is tested only where the folder exists: SendCommand names a
  // missing one.
  if (DirectoryExists(folder) && !SomeoneServes(folder))
    return ReportFailure(Fmt("/%: no supervisor is running: none serves the command folder %", chosen.Switch, folder));
  const std::string base = NewCommandBase(UnixTimeMs());
  SendCommand(folder, base, command);
  const std::uint64_t seconds = CommandReplySeconds();
  TCommandReply reply;
  switch (AwaitReply(folder, base, GetTickCount64Ms() + seconds * 1000, reply)) {
    case TReplyWait::Answered:
      if (!reply.Ok) return ReportFailure(reply.Text);
      ConsoleWrite(reply.Text, ccWhite);
      return;
    case TReplyWait::NotTaken:
      return ReportFailure(Fmt("/%: the supervisor did not take the command within % sec (is it running?); "
                               "the command is withdrawn",
                               chosen.Switch, seconds));
    case TReplyWait::Unanswered:
      return ReportFailure(Fmt("/%: the supervisor took the command but did not answer within % sec",
                               chosen.Switch, seconds));
  }
}

}  // namespace norv
