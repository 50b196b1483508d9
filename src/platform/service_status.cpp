/*
 * Keeps the latest service status text and forwards start and stop step limits to whichever host
 * has registered callbacks. A status report stores the text under gStatusLock and signals only
 * when it changed; the host pulls it later with TakeServiceStatus. The atomic gListening flag lets
 * reporters skip the lock while no callback is set. Each step callback has its own mutex and is
 * called while it is held.
 */
#include "platform/service_status.h"

#include <atomic>
#include <mutex>

namespace norv {
namespace {

std::mutex gStatusLock;
std::function<void()> gOnChange;
std::string gLatest, gTaken;
std::atomic<bool> gListening{false};
std::mutex gStepLock;
std::function<void(std::uint32_t)> gOnStep;
std::mutex gStopStepLock;
std::function<void(std::uint32_t)> gOnStopStep;

}  // namespace

bool ServiceStatusWanted() { return gListening.load(); }

void ReportServiceStatus(const std::string& text) {
  if (!gListening) return;
  std::lock_guard<std::mutex> lock(gStatusLock);
  // A repeat of the latest text, such as "Ready" reported twice, signals only once. gOnChange runs
  // with gStatusLock held, so it must not call TakeServiceStatus or ListenToServiceStatus on the
  // same thread.
  if (!gOnChange || text == gLatest) return;
  gLatest = text;
  gOnChange();
}

void ListenToServiceStatus(std::function<void()> onChange) {
  std::lock_guard<std::mutex> lock(gStatusLock);
  gOnChange = std::move(onChange);
  gLatest.clear();
  gTaken.clear();
  // Registering an empty callback clears the flag, so later reports return before locking.
  gListening = static_cast<bool>(gOnChange);
}

std::string TakeServiceStatus() {
  std::lock_guard<std::mutex> lock(gStatusLock);
  if (gLatest == gTaken) return {};
  gTaken = gLatest;
  return gTaken;
}

void ReportServiceStartStep(std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(gStepLock);
  if (gOnStep) gOnStep(ms);
}

void ListenToServiceStartSteps(std::function<void(std::uint32_t ms)> onStep) {
  std::lock_guard<std::mutex> lock(gStepLock);
  gOnStep = std::move(onStep);
}

void ReportServiceStopStep(std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(gStopStepLock);
  if (gOnStopStep) gOnStopStep(ms);
}

void ListenToServiceStopSteps(std::function<void(std::uint32_t ms)> onStep) {
  std::lock_guard<std::mutex> lock(gStopStepLock);
  gOnStopStep = std::move(onStep);
}

}  // namespace norv
