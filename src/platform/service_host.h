// The service host: runs the process as a system service and turns the
// service manager's controls into events.
#pragma once

#include <functional>
#include <string>

namespace norv {

/// Error of a dispatcher started outside the service manager (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).
constexpr int FailedServiceControllerConnect = 1063;

/// The one service host of the process. Raises EOSException when another exists.
class TServiceSingle {
 public:
  TServiceSingle(const std::string& serviceName, const std::string& displayName);
  ~TServiceSingle();
  TServiceSingle(const TServiceSingle&) = delete;
  TServiceSingle& operator=(const TServiceSingle&) = delete;

  std::function<void()> OnStart, OnStop, OnShutdown, OnResume, OnPause, OnInterrogate, OnExecute;

  /// Connects the process to the service manager and returns when the service
  /// has stopped; false at once (last error 1063) when the process was not
  /// started by the service manager.
  bool RunServiceDispatcher();

  const std::string& ServiceName() const { return ServiceName_; }
  const std::string& DisplayName() const { return DisplayName_; }

 private:
  std::string ServiceName_;
  std::string DisplayName_;
};

}  // namespace norv
