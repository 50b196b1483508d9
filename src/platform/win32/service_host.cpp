// Placeholder until the service dispatcher exists: it always answers as for a
// process not started by the service control manager (1063), so the caller
// shows its help text.
#include "platform/service_host.h"

#include <atomic>

#include "base/exceptions.h"
#include "platform/system_info.h"

namespace norv {
namespace {

std::atomic<TServiceSingle*> gServiceSingle{nullptr};

}  // namespace

TServiceSingle::TServiceSingle(const std::string& serviceName, const std::string& displayName)
    : ServiceName_(serviceName), DisplayName_(displayName) {
  TServiceSingle* none = nullptr;
  if (!gServiceSingle.compare_exchange_strong(none, this))
    throw EOSException("Only one TServiceSingle is allowed at a time");
}

TServiceSingle::~TServiceSingle() {
  TServiceSingle* self = this;
  gServiceSingle.compare_exchange_strong(self, nullptr);
}

bool TServiceSingle::RunServiceDispatcher() {
  SetLastOsError(FailedServiceControllerConnect);
  return false;
}

}  // namespace norv
