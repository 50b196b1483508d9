// The /enable and /disable verbs: the Disabled key of one definition file.
#include "base/exceptions.h"
#include "base/log.h"
#include "platform/console.h"
#include "platform/exe_info.h"
#include "platform/paths.h"
#include "supervisor/supervisor.h"

namespace norv {

void TSupervisor::ServiceChangeState(bool disable, const std::vector<std::string>& parameters) {
  TLogScope scope("ServiceChangeState", this);
  WriteBanner();
  // The prefix builds every verb text, so disable=true gives "/disable" in the syntax line and
  // "disabled" in the messages.
  const char* const prefix = disable ? "dis" : "en";
  if (parameters.size() < 2) throw ESupervisor(Fmt("Syntax is % /%able \"<servicename>\"", ExeName(), prefix));
  TSubServiceSet set;
  // Definitions are read afresh from the folder into a local set, and an invalid or duplicated
  // file throws here.
  GetServices(set, *this);
  const std::string name = TrimControl(parameters[1]);
  TSubService* definition = FindService(set, name);
  if (!definition) throw ESupervisor(Fmt("/%able: unknown service \"%\"", prefix, name));
  const std::string file = ExtractFileName(definition->FileName);
  std::string message;
  // Asking for the state a definition already has writes nothing and only reports it.
  if (definition->Disabled == disable) {
    message = Fmt("\"%\" is already %abled in %.", name, prefix, file);
  } else {
    definition->Disabled = disable;
    // The running supervisor is not told: the change counts from its next start.
    if (definition->SaveSettingsIfChanged())
      message = Fmt("\"%\" is now %abled in % file.\r\nPlease restart the services.", name, prefix, file);
    else
      message = Fmt("Impossible to update % file.", file);
  }
  // Every outcome, including a failed save, is only printed and logged here, never thrown.
  ConsoleWrite(message, ccLightGray);
  TLog::Log(llDebug, "ServiceChangeState(%): %", disable ? "true" : "false", message);
}

}  // namespace norv
