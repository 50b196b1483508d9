/*
 * Copies each loaded definition's shown state into a plain TSupervisorStatus, keeping the load
 * order. The HTML, JSON and metrics texts are then built from this copy rather than the live set.
 * Message stays empty here.
 */
#include "supervisor/supervisor_status.h"

#include "supervisor/service_set.h"

namespace norv {

TSupervisorStatus StatusOf(const TSubServiceSet& set, std::string_view serviceName, std::uint32_t pid,
                           std::time_t startTime, std::time_t changeTime) {
  TSupervisorStatus status;
  status.ServiceName = serviceName;
  status.Pid = pid;
  status.StartTime = startTime;
  status.ChangeTime = changeTime;
  status.Services.reserve(set.Services.size());
  for (const auto& definition : set.Services) {
    TSubServiceStatus& s = status.Services.emplace_back();
    s.Name = definition->Name;
    s.Level = definition->Level;
    s.Disabled = definition->Disabled;
    s.KeepAlive = definition->HasKeepAlive();
    s.State = definition->ShownState();
    s.Message = definition->ShownMessage();
    s.Launched = definition->Launches > 0;
    // A definition that was never launched keeps the defaults for Pid, Started, Restarts and the
    // exit fields.
    if (!s.Launched) continue;
    s.Pid = definition->RunningPid;
    s.Started = definition->LaunchTime;
    // Launches counts the first launch, so 3 launches give 2 restarts. Launches is above 0 here,
    // so this cannot wrap.
    s.Restarts = definition->Launches - 1;
    s.Exited = definition->LaunchEnded;
    s.LastExitCode = definition->EndedExitCode;
    s.LastStop = definition->LastStop;
  }
  return status;
}

}  // namespace norv
