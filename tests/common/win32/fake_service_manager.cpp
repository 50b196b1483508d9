// Windows has no systemd: the fake is never available there.
#include "common/fake_service_manager.h"

namespace norv::test {

// Only the folder is stored; nothing is created on disk.
TFakeServiceManager::TFakeServiceManager(const std::string& folder) : Folder_(folder) {}
TFakeServiceManager::~TFakeServiceManager() = default;
// Every member of this type is a no-op that returns false or empty; Available returning false
// tells callers that no fake exists here.
bool TFakeServiceManager::Available() { return false; }
std::string TFakeServiceManager::Environment() const { return {}; }
void TFakeServiceManager::UseInThisProcess() {}
std::vector<std::string> TFakeServiceManager::Calls() const { return {}; }
void TFakeServiceManager::ClearCalls() const {}
void TFakeServiceManager::SetUnitState(const std::string&, const std::string&, const std::string&) const {}
void TFakeServiceManager::FailVerb(const std::string&, const std::string&) const {}
// The argument is ignored and the result is empty at once, without any wait.
std::string TFakeServiceManager::NextNotification(std::uint32_t) const { return {}; }
// false means that nothing was sent.
bool TFakeServiceManager::SendStop(std::int64_t) { return false; }
bool TFakeServiceManager::SendContinue(std::int64_t) { return false; }
bool TFakeServiceManager::SendReload(std::int64_t) { return false; }

}  // namespace norv::test
