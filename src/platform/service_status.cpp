#include "platform/service_status.h"

#include <atomic>
#include <mutex>

namespace norv {
namespace {

std::mutex gStatusLock;
std::function<void(const std::string&)> gListener;
std::string gLastStatus;
std::atomic<bool> gListening{false};

}  // namespace

bool ServiceStatusWanted() { return gListening.load(); }

void ReportServiceStatus(const std::string& text) {
  if (!gListening) return;
  // Held while the line is passed on, so that the lines arrive in order and
  // the host cannot stop listening half-way.
  std::lock_guard<std::mutex> lock(gStatusLock);
  if (!gListener || text == gLastStatus) return;
  gLastStatus = text;
  gListener(text);
}

void ListenToServiceStatus(std::function<void(const std::string&)> listener) {
  std::lock_guard<std::mutex> lock(gStatusLock);
  gListener = std::move(listener);
  gLastStatus.clear();
  gListening = static_cast<bool>(gListener);
}

}  // namespace norv
