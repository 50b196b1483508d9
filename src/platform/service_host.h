// The service host: runs the process as a system service and turns the
// service manager's controls into events.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "base/exceptions.h"

namespace norv {

/// Error of a dispatcher started outside the service manager (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).
constexpr int FailedServiceControllerConnect = 1063;

/// Why a service ended with a failure: on Windows the service-specific code
/// beside ERROR_SERVICE_SPECIFIC_ERROR, on Linux the exit status, so that the
/// service manager's restart and recovery apply.
enum TServiceFailure : std::uint32_t {
  sfNone = 0,
  /// The start raised: a start action gave the wrong result, a definition
  /// could not be read, a program could not be launched.
  sfStartFailed = 1,
  /// A level's sub-services did not all run within StartTimeoutSec.
  sfStartTimeout = 2,
};

/// The failure an exception raised by the start stands for.
inline TServiceFailure StartFailureOf(const std::exception& e) {
  return dynamic_cast<const EStartTimeout*>(&e) ? sfStartTimeout : sfStartFailed;
}

/// The one service host of the process. Raises EOSException when another exists.
class TServiceSingle {
 public:
  TServiceSingle(const std::string& serviceName, const std::string& displayName);
  ~TServiceSingle();
  TServiceSingle(const TServiceSingle&) = delete;
  TServiceSingle& operator=(const TServiceSingle&) = delete;

  /// The events the controls turn into. An exception from OnStart fails the
  /// start: the host calls OnStop (which must stop what the start began) and
  /// ends the service with StartFailureOf it, never reporting it running.
  /// OnStart, OnExecute (after the start), OnStop and OnShutdown run on the
  /// service's own thread, never on the one that receives the controls: a
  /// stop is answered at once and reported pending while it runs, for as
  /// long as it takes. OnShutdown stands for OnStop when the system shuts
  /// down (Windows: the pre-shutdown control). OnResume and OnReload are
  /// called on the thread that receives the controls and must return at once.
  std::function<void()> OnStart, OnStop, OnShutdown, OnResume, OnPause, OnInterrogate, OnExecute;
  /// Asked once the start has succeeded: the longest the ordered stop may
  /// take, in seconds, so that a system shutdown waits that long for it
  /// (Windows: the pre-shutdown time-out). Null or 0: the system's default.
  std::function<std::uint32_t()> StopLimitSeconds;
  /// The reload control (Linux: SIGHUP); `done` gets the error ("" when it
  /// worked). False when no reload was begun (`done` is then never called).
  std::function<bool(std::function<void(const std::string& error)> done)> OnReload;

  /// Connects the process to the service manager and returns when the service
  /// has stopped; false at once (last error 1063) when the process was not
  /// started by the service manager.
  bool RunServiceDispatcher();

  /// After RunServiceDispatcher: why the service ended with a failure
  /// (sfNone when it did not) and the failure's text.
  TServiceFailure Failure() const { return Failure_; }
  const std::string& FailureText() const { return FailureText_; }
  /// For the platform's host: records why the start failed.
  void SetFailure(const std::exception& e) {
    Failure_ = StartFailureOf(e);
    FailureText_ = e.what();
  }

  const std::string& ServiceName() const { return ServiceName_; }
  const std::string& DisplayName() const { return DisplayName_; }

 private:
  std::string ServiceName_;
  std::string DisplayName_;
  TServiceFailure Failure_ = sfNone;
  std::string FailureText_;
};

}  // namespace norv
