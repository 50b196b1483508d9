// Placeholder until the service control manager client exists: every service
// is reported as not installed (ERROR_SERVICE_DOES_NOT_EXIST) and
// registration is refused with EService.
#include "platform/service_controller.h"

#include "base/exceptions.h"
#include "base/log.h"
#include "platform/system_info.h"

namespace norv {
namespace {

class TMissingServiceController : public TServiceController {
 public:
  explicit TMissingServiceController(const std::string& name) { Name_ = name; }
  TServiceState GetState() override { return Fail(ssNotInstalled); }
  bool Start(const std::vector<std::string>&) override { return Fail(false); }
  bool Stop() override { return Fail(false); }
  bool Resume() override { return Fail(false); }
  bool Delete() override { return Fail(false); }
  bool SetDescription(const std::string&) override { return Fail(false); }

 private:
  template <typename T>
  static T Fail(T result) {
    SetLastOsError(ServiceDoesNotExistError);
    return result;
  }
};

}  // namespace

std::unique_ptr<TServiceController> TServiceController::OpenExisting(const std::string&, const std::string&,
                                                                    const std::string& name, std::uint32_t) {
  PlatformLogF(llLastError, "OpenExisting(%): no service manager client on this platform yet", name);
  SetLastOsError(ServiceDoesNotExistError);
  return std::make_unique<TMissingServiceController>(name);
}

TServiceState TServiceController::Install(const std::string& name, const std::string&, const std::string&, bool,
                                          const std::string&, const std::string&, const std::string&,
                                          const std::string&) {
  throw EService(Fmt("Cannot install service %: service installation is not available yet", name));
}

}  // namespace norv
