#include "execution/supervisor_commands.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "execution/actions.h"
#include "execution/rotate_command.h"
#include "execution/service_reload.h"
#include "execution/signal_command.h"
#include "platform/system_info.h"
#include "supervisor/supervisor.h"

namespace norv {

namespace {

constexpr std::uint32_t ParkPollMs = 50;

struct TParsedCommand {
  std::string Verb;
  std::string Name;  ///< the rest of the line, trimmed
};

TParsedCommand ParseCommand(std::string_view command) {
  const std::size_t end = command.find_first_of(" \t");
  TParsedCommand parsed{std::string(command.substr(0, end)), {}};
  if (end != std::string_view::npos) parsed.Name = TrimControl(command.substr(end));
  return parsed;
}

TCommandReply Done(std::string text) { return {true, std::move(text)}; }
TCommandReply Failed(std::string text) { return {false, std::move(text)}; }

std::string StateMessageOf(TSupervisor& supervisor, const TSubService& service) {
  std::lock_guard<std::mutex> g(supervisor.StateLock());
  return service.StateMessage;
}

// Why `service` cannot be started or stopped by name; "" when it can.
std::string NotControllable(const TSubService& service) {
  if (service.Disabled) return Fmt("% is disabled: nothing done", service.Name);
  if (!OperatingSystemMatches(service.OperatingSystem()))
    return Fmt("% does not run on this system: nothing done", service.Name);
  return {};
}

// Stop actions that end the program some other way than `stop` leave its
// runner to see the end; under the hold it parks. True once it has (or it is
// gone); false when the program still runs after three grace periods.
bool AwaitParked(TSupervisor& supervisor, TSubService& service) {
  const std::int32_t grace = std::max<std::int32_t>(service.StopRunAbortTimeoutSec, 1);
  const std::uint64_t deadline = GetTickCount64Ms() + 3000 * std::uint64_t(grace);
  while (service.HasRunner()) {
    // A runner that parked while the stop actions ran has ", Shutdown" added
    // by their end.
    if (StateMessageOf(supervisor, service).starts_with(StoppedByRequestText) && service.State == ssStopped)
      return true;
    if (GetTickCount64Ms() > deadline || !supervisor.WatchPause(ParkPollMs)) return false;
  }
  return true;
}

// The hold comes first, so that a runner which sees its program end meanwhile
// parks instead of relaunching it or sending a retry notification.
TCommandReply StopByRequest(TSupervisor& supervisor, TSubService& service) {
  if (service.HeldByRequest && !service.HasRunner()) return Done(Fmt("% is already stopped by request", service.Name));
  service.HeldByRequest = true;
  if (!DoStop(supervisor, service))
    return Failed(Fmt("% did not stop cleanly (%); it stays held until start", service.Name,
                      StateMessageOf(supervisor, service)));
  // A runner pausing before a retry parks at once instead of after its pause.
  service.WakeRunner();
  if (!AwaitParked(supervisor, service))
    return Failed(Fmt("% still runs after its stop actions; it is held: not relaunched, not watched", service.Name));
  SetState(&service, ssStopped, StoppedByRequestText, true);
  return Done(Fmt("% stopped by request", service.Name));
}

TCommandReply StartByRequest(TSupervisor& supervisor, TSubService& service) {
  const bool wasHeld = service.HeldByRequest.exchange(false);
  if (service.HasRunner()) {
    const TServiceState state = service.State;
    if (!wasHeld && (state == ssRunning || state == ssStarting)) return Done(Fmt("% is already running", service.Name));
    // A runner parked by the hold, or pausing before a retry: at once.
    service.WakeRunner();
    return Done(Fmt("% launched again", service.Name));
  }
  try {
    DoStart(supervisor, service);
  } catch (const std::exception& e) {
    return Failed(Fmt("% did not start: %", service.Name, e.what()));
  }
  return Done(Fmt("% started", service.Name));
}

TCommandReply RestartByRequest(TSupervisor& supervisor, TSubService& service) {
  TLog::Log(llInfo, "Restart %: stopping it by request, then launching it again", service.Name);
  TCommandReply stopped = StopByRequest(supervisor, service);
  if (!stopped.Ok) return stopped;
  TCommandReply started = StartByRequest(supervisor, service);
  if (!started.Ok) return started;
  return Done(Fmt("% stopped and started again", service.Name));
}

TCommandReply Reload(TSupervisor& supervisor, const TParsedCommand& parsed) {
  if (!parsed.Name.empty()) return Failed("reload takes nothing after it: nothing done");
  try {
    supervisor.ReloadServices();
  } catch (const EReloadFailed& e) {
    return Failed(e.Reply);
  } catch (const std::exception& e) {
    return Failed(Fmt("Reload failed: %", e.what()));
  }
  return Done("Reload done");
}

// What the service manager's continue control does: sub-services paused
// before a retry are launched again at once.
TCommandReply ResumePaused(TSupervisor& supervisor, const TParsedCommand& parsed) {
  if (!parsed.Name.empty()) return Failed("resume takes nothing after it: nothing done");
  const std::vector<std::string> woken = supervisor.WakePausedRunners();
  if (woken.empty()) return Done("No sub-service is waiting for a retry");
  std::string names;
  for (const std::string& name : woken) names += (names.empty() ? "" : ", ") + EscapeControlChars(name);
  return Done("Retry " + names);
}

// "signal <name> <SIGNAL>": the last word is the signal, so that a name may
// hold blanks.
TCommandReply SignalByRequest(TSupervisor& supervisor, const TParsedCommand& parsed) {
  const std::size_t blank = parsed.Name.find_last_of(" \t");
  if (blank == std::string::npos) return Failed("signal: a sub-service name and a signal are expected");
  const std::string name = TrimControl(std::string_view(parsed.Name).substr(0, blank));
  const std::string signal = parsed.Name.substr(blank + 1);
  TSubService* service = FindService(supervisor.Definitions, name);
  if (!service) return Failed(Fmt("signal: unknown sub-service \"%\": nothing done", EscapeControlChars(name)));
  std::string why;
  if (!SignalSubService(supervisor, *service, signal, why)) return Failed(Fmt("signal: %: nothing done", why));
  return Done(Fmt("% sent to %", signal, EscapeControlChars(service->Name)));
}

TCommandReply RunParsed(TSupervisor& supervisor, const TParsedCommand& parsed) {
  const std::string verb = LowerCase(parsed.Verb);
  if (verb == "reload") return Reload(supervisor, parsed);
  if (verb == "resume") return ResumePaused(supervisor, parsed);
  if (verb == "rotate") return RotateLogs(supervisor, parsed.Name);
  if (verb == "signal") return SignalByRequest(supervisor, parsed);
  if (verb != "restart" && verb != "stop" && verb != "start")
    return Failed(Fmt("Unknown command \"%\": reload, resume, rotate [<name>], signal <name> <SIGNAL>, restart "
                      "<name>, stop <name> and start <name> are known",
                      EscapeControlChars(parsed.Verb)));
  if (parsed.Name.empty()) return Failed(Fmt("%: a sub-service name is expected", verb));
  TSubService* service = FindService(supervisor.Definitions, parsed.Name);
  if (!service) return Failed(Fmt("%: unknown sub-service \"%\": nothing done", verb, parsed.Name));
  if (std::string why = NotControllable(*service); !why.empty()) return Failed(why);
  if (verb == "stop") return StopByRequest(supervisor, *service);
  if (verb == "start") return StartByRequest(supervisor, *service);
  return RestartByRequest(supervisor, *service);
}

}  // namespace

TCommandReply RunSupervisorCommand(TSupervisor& supervisor, std::string_view command) {
  TCommandReply reply;
  try {
    reply = RunParsed(supervisor, ParseCommand(command));
  } catch (const std::exception& e) {
    reply = Failed(Fmt("The command raised %", e.what()));
  }
  if (reply.Ok)
    TLog::Log(llInfo, "Command [%]: %", command, reply.Text);
  else
    TLog::Log(llError, "Command [%] failed: %", command, reply.Text);
  return reply;
}

}  // namespace norv
