#include "execution/service_reload.h"

#include "supervisor/supervisor.h"

namespace norv {

TReloadedServices ReadServicesAgain(TSupervisor& supervisor) {
  TReloadedServices result;
  GetServices(result.Fresh, supervisor);
  result.Matches.reserve(supervisor.Definitions.Services.size());
  for (const auto& running : supervisor.Definitions.Services)
    result.Matches.push_back({running.get(), FindService(result.Fresh, running->Name)});
  return result;
}

void TSupervisor::ReloadServices() {
  // Applying the changes while running is not done yet: reading and matching
  // them checks every definition, and the fresh ones are dropped.
  ReadServicesAgain(*this);
}

}  // namespace norv
