/*
 * Implements the helpers for tests that install real services: names built from a tag, the process
 * id and a counter; a check of the service's state every 100 ms until it matches or time runs out;
 * and a guard that stops, waits for and deletes the service.
 */
#include "common/installed_service.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/process_stop.h"
#include "platform/service_controller.h"

namespace norv::test {

std::string UniqueServiceName(std::string_view tag) {
  // Atomic, so tests on several threads of one process never get the same number.
  static std::atomic<unsigned> counter{0};
  return "norvtest-" + std::string(tag) + "-" + std::to_string(CurrentProcessId()) + "-" +
         std::to_string(counter++);
}

TServiceState AwaitServiceState(const std::string& name, TServiceState state, std::uint32_t ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    TServiceState seen = TServiceController::OpenExisting("", "", name, SERVICE_ALL_ACCESS_RIGHTS)->GetState();
    // On time-out the last state seen is returned, so callers must compare it themselves.
    if (seen == state || std::chrono::steady_clock::now() >= deadline) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TServiceUninstaller::~TServiceUninstaller() {
  auto service = TServiceController::OpenExisting("", "", Name_, SERVICE_ALL_ACCESS_RIGHTS);
  // A service that was never installed, or is already gone, is left alone.
  if (service->GetState() == ssNotInstalled) return;
  service->Stop();
  AwaitServiceState(Name_, ssStopped, 60000);
  service->Delete();
}

}  // namespace norv::test
