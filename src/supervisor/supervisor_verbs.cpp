// The supervisor's own verbs: the word list and the small verbs. /new and
// /enable, /disable live in their own files.
#include "base/text.h"
#include "platform/console.h"
#include "platform/exe_info.h"
#include "platform/service_controller.h"
#include "supervisor/supervisor.h"
#include "supervisor/supervisor_verbs.h"

namespace norv {

namespace {

// Tried in this order; a command word selects the first it begins with, so
// "resume" is RESUME although it shares "RE" with RETRY.
struct TVerbWord {
  std::string_view Word;
  TSupervisorVerb Verb;
};
constexpr TVerbWord VerbWords[] = {
    {"LIST", TSupervisorVerb::List},     {"SETTINGS", TSupervisorVerb::Settings},
    {"NEW", TSupervisorVerb::New},       {"RETRY", TSupervisorVerb::Retry},
    {"RESUME", TSupervisorVerb::Resume}, {"DISABLE", TSupervisorVerb::Disable},
    {"ENABLE", TSupervisorVerb::Enable},     {"PASSWORD", TSupervisorVerb::Password},
};

// Commands for the running supervisor: whole words only. None begins with a
// letter or a start the daemon gives a service-wide verb (U, I, C, F, K,
// STAR, STOP), so even a misspelt one ends at the help text or at /run, which
// does nothing but show it.
constexpr TVerbWord CommandVerbWords[] = {
    {"RELOAD", TSupervisorVerb::Reload},
    {"RESTART", TSupervisorVerb::Restart},
    {"HALT", TSupervisorVerb::Halt},
    {"LAUNCH", TSupervisorVerb::Launch},
    {"ROTATE", TSupervisorVerb::Rotate},
    {"SIGNAL", TSupervisorVerb::Signal},
};

// Exit code of /list when it found no states to show, so a script can tell.
constexpr int UnknownStateExitCode = 3;

}  // namespace

bool TSupervisor::HandleCustomVerb(const std::string& text) { return RunCustomVerb(text, ProcessArguments()); }

// Made from the word lists, so that no verb is left out: the verbs on
// definition files and the service first, the commands to the running
// supervisor on a line of their own.
std::string TSupervisor::CustomVerbsHelp() {
  const auto line = [](const auto& words) {
    std::string text;
    for (const TVerbWord& v : words) text += (text.empty() ? "/" : " /") + LowerCase(v.Word);
    return text;
  };
  return line(VerbWords) + "\n" + line(CommandVerbWords);
}

std::optional<TSupervisorVerb> MatchSupervisorVerb(std::string_view word) {
  for (const TVerbWord& v : CommandVerbWords)
    if (SameText(word, v.Word)) return v.Verb;
  for (const TVerbWord& v : VerbWords)
    if (StartsWithText(word, v.Word)) return v.Verb;
  return std::nullopt;
}

bool TSupervisor::RunCustomVerb(std::string_view text, const std::vector<std::string>& parameters) {
  const std::optional<TSupervisorVerb> verb = MatchSupervisorVerb(text);
  if (!verb) return false;
  switch (*verb) {
    case TSupervisorVerb::List:
      if (!ListStates()) SetExitCode(UnknownStateExitCode);
      break;
    case TSupervisorVerb::Settings:
      CountSettings();
      break;
    case TSupervisorVerb::New:
      NewService(parameters);
      break;
    case TSupervisorVerb::Retry:
    case TSupervisorVerb::Resume:
      SendContinue(*verb, parameters);
      break;
    case TSupervisorVerb::Disable:
      ServiceChangeState(true, parameters);
      break;
    case TSupervisorVerb::Enable:
      ServiceChangeState(false, parameters);
      break;
    case TSupervisorVerb::Password:
      StorePassword(parameters);
      break;
    case TSupervisorVerb::Reload:
    case TSupervisorVerb::Restart:
    case TSupervisorVerb::Halt:
    case TSupervisorVerb::Launch:
    case TSupervisorVerb::Rotate:
    case TSupervisorVerb::Signal:
      SendToRunning(*verb, parameters);
      break;
  }
  return true;
}

void TSupervisor::CountSettings() {
  WriteBanner();
  TSubServiceSet set;
  const std::int32_t count = GetServices(set, *this);
  ConsoleWrite(Fmt("Found % setting%", count, count >= 2 ? "s" : ""), ccLightGray);
}

// The installed service, when it runs, takes the continue control; a
// supervisor in console mode takes the command through its folder.
void TSupervisor::SendContinue(TSupervisorVerb verb, const std::vector<std::string>& parameters) {
  WriteBanner();
  std::unique_ptr<TServiceController> service =
      TServiceController::OpenExisting("", "", Settings().ServiceName, SERVICE_ALL_ACCESS_RIGHTS);
  if (!service || service->GetState() != ssRunning) return SendToConsoleSupervisor(verb, parameters);
  const bool accepted = service->Resume();
  ConsoleWrite(Fmt("Sending SERVICE_CONTROL_CONTINUE = %", accepted ? "true" : "false"), ccLightGray);
  if (!accepted) SetExitCode(1);
}

}  // namespace norv
