// The service host on Linux: systemd starts the supervisor with NOTIFY_SOCKET
// set (a Type=notify unit). The start runs on a thread of its own, as the
// service manager's thread runs it on Windows; this thread waits for the
// controls, which arrive as signals: SIGTERM (or SIGINT) stops, SIGUSR1
// continues. Readiness, the status line and the stop go back through
// sd_notify. Without NOTIFY_SOCKET the process was started from a prompt:
// the dispatcher fails with FailedServiceControllerConnect at once.
#include "platform/service_host.h"

#include <poll.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <thread>

#include "base/exceptions.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/posix/signal_pipe.h"
#include "platform/service_status.h"
#include "platform/system_info.h"
#include "platform/wake_event.h"

namespace norv {
namespace {

std::atomic<TServiceSingle*> gServiceSingle{nullptr};

// Status lines are one line each; systemd reads the datagram line by line.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

void Notify(const std::string& state) {
  int result = sd_notify(0, state.c_str());
  if (result < 0) PlatformLogF(llLastError, "sd_notify(%) failed: %", OneLine(state), OsErrorText(-result));
}

void SendStatus() {
  std::string text = TakeServiceStatus();
  if (!text.empty()) Notify("STATUS=" + OneLine(text));
}

void Call(const std::function<void()>& event, const char* name, const std::string& service) {
  if (!event) return;
  try {
    event();
  } catch (const std::exception& e) {
    PlatformLogF(llException, "% %: %", service, name, e.what());
    Notify("STATUS=" + OneLine(Fmt("% failed: %", name, e.what())));
  }
}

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
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (gServiceSingle.load() != this || !socket || !*socket) {
    SetLastOsError(FailedServiceControllerConnect);
    return false;
  }
  // Caught before the start, so that a stop during the start waits its turn.
  TSignalPipe controls({SIGTERM, SIGINT, SIGUSR1});
  // Status lines are sent from this thread, the latest of a burst only, so a
  // runner that changes a state never waits for the service manager.
  TWakeEvent statusChanged;
  ListenToServiceStatus([&statusChanged] { statusChanged.Signal(); });
  std::atomic<bool> stopping{false};
  std::thread start([this, &stopping] {
    TLog::SetThreadName("ServiceProc");
    Call(OnStart, "Start", ServiceName_);
    Call(OnExecute, "Execute", ServiceName_);
    if (!stopping) Notify("READY=1");
  });
  for (;;) {
    struct pollfd waits[2] = {{controls.Descriptor(), POLLIN, 0},
                              {static_cast<int>(statusChanged.NativeHandle()), POLLIN, 0}};
    // The controls and the status are the only events; nothing else needs this thread.
    if (poll(waits, 2, -1) < 0 && errno != EINTR) break;
    if (waits[1].revents && statusChanged.Wait(0)) SendStatus();
    int signal = waits[0].revents ? controls.Take() : 0;
    if (signal == SIGUSR1) {
      PlatformLogF(llTrace, "% DoCtrlHandle(SERVICE_CONTROL_CONTINUE=3)", ServiceName_);
      Call(OnResume, "Resume", ServiceName_);
    } else if (signal != 0) {
      PlatformLogF(llTrace, "% DoCtrlHandle(SERVICE_CONTROL_STOP=1)", ServiceName_);
      break;
    }
  }
  stopping = true;
  Notify("STOPPING=1\nSTATUS=Stopping");
  Call(OnStop, "Stop", ServiceName_);
  start.join();
  ListenToServiceStatus(nullptr);
  Notify("STATUS=Stopped");
  return true;
}

}  // namespace norv
