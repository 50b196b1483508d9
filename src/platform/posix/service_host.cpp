// The service host on Linux: systemd starts the supervisor with NOTIFY_SOCKET
// set (a Type=notify unit); the launcher leaves that variable out of every
// program's environment, so that none reports to our unit. The start runs on a
// thread of its own, as the service manager's thread runs it on Windows;
// this thread waits for the controls, which arrive as signals: SIGTERM (or
// SIGINT) stops, also during the start, SIGUSR1 continues, SIGHUP reloads.
// Readiness, the status line, the start's time extensions and the stop go
// back through sd_notify, all sent from this thread. A start that
// fails stops what it began and ends the process with a failure, without
// READY. Without NOTIFY_SOCKET the process was started from a prompt: the
// dispatcher fails with FailedServiceControllerConnect at once.
#include "platform/service_host.h"

#include <poll.h>
#include <systemd/sd-daemon.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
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

// What the service manager is asked for beyond a start step's own limit.
constexpr std::uint32_t kStartMarginMs = 30000;
// A step without a limit of its own is renewed this often, each time for
// twice as long, for as long as it lasts.
constexpr std::uint32_t kOpenStepRenewMs = 20000;

// Status lines are one line each; systemd reads the datagram line by line.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

std::uint64_t MonotonicMicroseconds() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
}

// Everything the control thread waits for besides the signals: each is set
// by the thread that has it, then the event is signalled.
struct THostEvents {
  TWakeEvent Wake;
  std::atomic<bool> StartEnded{false};
  std::atomic<bool> StepWaiting{false};
  std::atomic<std::uint32_t> StepMs{0};
  std::atomic<bool> ReloadEnded{false};
  std::mutex ReloadLock;
  std::string ReloadError;  ///< under ReloadLock
};

class TLinuxHost {
 public:
  explicit TLinuxHost(TServiceSingle& owner) : Owner_(owner) {}

  void Notify(const std::string& state) const {
    int result = sd_notify(0, state.c_str());
    if (result < 0) PlatformLogF(llLastError, "sd_notify(%) failed: %", OneLine(state), OsErrorText(-result));
  }

  void Run();

 private:
  void Call(const std::function<void()>& event, const char* name) const {
    if (!event) return;
    try {
      event();
    } catch (const std::exception& e) {
      PlatformLogF(llException, "% %: %", Owner_.ServiceName(), name, e.what());
      Notify("STATUS=" + OneLine(Fmt("% failed: %", name, e.what())));
    }
  }
  void StartThread();
  void SendStatus() const {
    std::string text = TakeServiceStatus();
    if (!text.empty()) Notify("STATUS=" + OneLine(text));
  }
  /// Asks systemd for the time the current start step may take; 0: none now.
  std::uint32_t ExtendStart();
  void BeginReload();
  void EndReload();

  TServiceSingle& Owner_;
  THostEvents Events_;
  bool StartOver_ = false;       ///< the start's end has been acted on
  bool ReloadQueued_ = false;    ///< SIGHUP during the start
  std::uint32_t OpenStep_ = 0;   ///< renewal period of a step without a limit; 0: none
};

void TLinuxHost::StartThread() {
  TLog::SetThreadName("ServiceProc");
  try {
    if (Owner_.OnStart) Owner_.OnStart();
    if (Owner_.OnExecute) Owner_.OnExecute();
  } catch (const std::exception& e) {
    Owner_.SetFailure(e);
    PlatformLogF(llException, "% Start: %", Owner_.ServiceName(), e.what());
  } catch (...) {
    Owner_.SetFailure(std::runtime_error("an unknown exception"));
  }
  Events_.StartEnded = true;
  Events_.Wake.Signal();
}

std::uint32_t TLinuxHost::ExtendStart() {
  if (Events_.StepWaiting.exchange(false)) {
    std::uint32_t ms = Events_.StepMs;
    OpenStep_ = ms == InfiniteWaitMs ? kOpenStepRenewMs : 0;
  }
  std::uint64_t ms = OpenStep_ ? 3ull * OpenStep_ : std::uint64_t(Events_.StepMs.load()) + kStartMarginMs;
  Notify(Fmt("EXTEND_TIMEOUT_USEC=%", ms * 1000));
  return OpenStep_;
}

void TLinuxHost::BeginReload() {
  Notify(Fmt("RELOADING=1\nMONOTONIC_USEC=%", MonotonicMicroseconds()));
  PlatformLogF(llTrace, "% DoCtrlHandle(SERVICE_CONTROL_PARAMCHANGE=6)", Owner_.ServiceName());
  THostEvents& events = Events_;
  auto done = [&events](const std::string& error) {
    {
      std::lock_guard<std::mutex> lock(events.ReloadLock);
      events.ReloadError = error;
    }
    events.ReloadEnded = true;
    events.Wake.Signal();
  };
  bool begun = false;
  try {
    begun = Owner_.OnReload && Owner_.OnReload(done);
  } catch (const std::exception& e) {
    PlatformLogF(llException, "% Reload: %", Owner_.ServiceName(), e.what());
  }
  if (!begun) {
    PlatformLogF(llError, "% Reload: not possible now", Owner_.ServiceName());
    Notify("READY=1");
  }
}

void TLinuxHost::EndReload() {
  std::string error;
  {
    std::lock_guard<std::mutex> lock(Events_.ReloadLock);
    error.swap(Events_.ReloadError);
  }
  // A failed reload leaves the service running as it was.
  Notify(error.empty() ? std::string("READY=1") : "READY=1\nSTATUS=" + OneLine("Reload failed: " + error));
}

void TLinuxHost::Run() {
  // Caught before the start, so that a stop during the start is seen at once.
  TSignalPipe controls({SIGTERM, SIGINT, SIGUSR1, SIGHUP});
  // Status lines are sent from this thread, the latest of a burst only, so a
  // runner that changes a state never waits for the service manager.
  ListenToServiceStatus([this] { Events_.Wake.Signal(); });
  ListenToServiceStartSteps([this](std::uint32_t ms) {
    Events_.StepMs = ms;
    Events_.StepWaiting = true;
    Events_.Wake.Signal();
  });
  std::thread start([this] { StartThread(); });
  std::uint64_t renewAt = 0;  // when an open start step is renewed; 0: none
  for (;;) {
    struct pollfd waits[2] = {{controls.Descriptor(), POLLIN, 0},
                              {static_cast<int>(Events_.Wake.NativeHandle()), POLLIN, 0}};
    // Wakes for the controls and the events only, and for the renewal of an
    // open start step.
    const std::uint64_t now = GetTickCount64Ms();
    int timeout = renewAt == 0 ? -1 : renewAt > now ? static_cast<int>(renewAt - now) : 0;
    if (poll(waits, 2, timeout) < 0 && errno != EINTR) break;
    if (waits[1].revents) Events_.Wake.Wait(0);
    SendStatus();
    if (!StartOver_ && (Events_.StepWaiting || (renewAt != 0 && GetTickCount64Ms() >= renewAt))) {
      std::uint32_t renewMs = ExtendStart();
      renewAt = renewMs ? GetTickCount64Ms() + renewMs : 0;
    }
    if (!StartOver_ && Events_.StartEnded) {
      StartOver_ = true;
      renewAt = 0;
      ListenToServiceStartSteps(nullptr);
      if (Owner_.Failure() != sfNone) break;
      Notify("READY=1");
      if (ReloadQueued_) BeginReload();
    }
    if (Events_.ReloadEnded.exchange(false)) EndReload();
    int signal = waits[0].revents ? controls.Take() : 0;
    if (signal == SIGUSR1) {
      PlatformLogF(llTrace, "% DoCtrlHandle(SERVICE_CONTROL_CONTINUE=3)", Owner_.ServiceName());
      Call(Owner_.OnResume, "Resume");
    } else if (signal == SIGHUP) {
      // The folder is read again once the start has read it.
      if (StartOver_)
        BeginReload();
      else
        ReloadQueued_ = true;
    } else if (signal != 0) {
      PlatformLogF(llTrace, "% DoCtrlHandle(SERVICE_CONTROL_STOP=1)", Owner_.ServiceName());
      break;
    }
  }
  ListenToServiceStartSteps(nullptr);
  Notify(Owner_.Failure() != sfNone
             ? "STOPPING=1\nSTATUS=" + OneLine("Start failed: " + Owner_.FailureText() + ": stopping")
             : std::string("STOPPING=1\nSTATUS=Stopping"));
  // Cuts a start in progress short, then stops what it started.
  Call(Owner_.OnStop, "Stop");
  start.join();
  ListenToServiceStatus(nullptr);
  Notify(Owner_.Failure() != sfNone ? "STATUS=" + OneLine("Start failed: " + Owner_.FailureText())
                                    : std::string("STATUS=Stopped"));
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
  if (gServiceSingle.load() != this) {
    SetLastOsError(FailedServiceControllerConnect);
    return false;
  }
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (!socket || !*socket) {
    SetLastOsError(FailedServiceControllerConnect);
    return false;
  }
  Failure_ = sfNone;
  FailureText_.clear();
  TLinuxHost(*this).Run();
  return true;
}

}  // namespace norv
