// Linux has no service control manager to ask: nothing is ever answered.
#include "common/installed_service.h"

namespace norv::test {

TServiceProgress QueryServiceProgress(const std::string&) { return {}; }
TServiceProgress SendServiceControl(const std::string&, std::uint32_t) { return {}; }
std::uint32_t PreShutdownTimeoutMs(const std::string&, std::uint32_t& error) {
  error = 0;
  return 0;
}

}  // namespace norv::test
