// Client of the system's service manager (Windows service control manager;
// systemd on Linux): install, start, stop, query, resume and delete a service.
// Failures are result values and log lines; only registration raises EService.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/service_state.h"

namespace norv {

constexpr std::uint32_t SERVICE_ALL_ACCESS_RIGHTS = 0xF01FF;
/// Error code of a service that is not installed (ERROR_SERVICE_DOES_NOT_EXIST).
constexpr int ServiceDoesNotExistError = 1060;

/// The longest the installed service may take for its ordered stop, in
/// seconds; the daemon sets it before Install. Linux writes it into the unit,
/// whose service manager ends what is left once it has passed.
inline std::atomic<std::uint32_t> ServiceStopTimeoutSeconds{0};
/// The longest the installed service may take for its start, in seconds; the
/// daemon sets it before Install. Linux writes it into the unit, whose service
/// manager gives up on a start that takes longer.
inline std::atomic<std::uint32_t> ServiceStartTimeoutSeconds{0};

class TServiceController {
 public:
  /// Opens an existing service. Never raises and never returns null: on
  /// failure the controller has no handles and every operation answers as for
  /// a service not installed. Callers check for null all the same.
  static std::unique_ptr<TServiceController> OpenExisting(const std::string& targetComputer,
                                                          const std::string& databaseName,
                                                          const std::string& name,
                                                          std::uint32_t desiredAccess);
  /// Registers, describes and releases a service in one call; the state after
  /// installation. Raises EService when the service manager refuses.
  static TServiceState Install(const std::string& name, const std::string& displayName,
                               const std::string& description, bool autoStart, const std::string& exeName,
                               const std::string& dependencies, const std::string& userName,
                               const std::string& password);

  virtual ~TServiceController() = default;
  virtual TServiceState GetState() = 0;
  virtual bool Start(const std::vector<std::string>& arguments) = 0;
  virtual bool Stop() = 0;
  /// After Stop: waits up to `timeoutMs` for the service to be stopped and its
  /// program to have ended, so that its executable is free to be removed.
  /// True when it has (or it is not installed); false on time-out.
  virtual bool AwaitStopped(std::uint32_t timeoutMs) = 0;
  virtual bool Resume() = 0;
  virtual bool Delete() = 0;
  virtual bool SetDescription(const std::string& description) = 0;
  const std::string& Name() const { return Name_; }
  /// From now on Start and Stop return once the request is taken, without
  /// waiting for the service to get there (the Windows calls always do).
  void ReturnAtOnce() { ReturnAtOnce_ = true; }

 protected:
  std::string Name_;
  bool ReturnAtOnce_ = false;
};

}  // namespace norv
