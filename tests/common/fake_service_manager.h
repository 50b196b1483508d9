// What a test needs to stand in for systemd around the real program: a
// recording systemctl script first on PATH, the notify socket a service
// reports to, and the signals the service manager sends. Linux only: on
// Windows Available() is false and the rest does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norv::test {

class TFakeServiceManager {
 public:
  /// Writes `folder`/bin/systemctl, which appends each call's arguments as
  /// one line to `folder`/calls, answers "show" from `folder`/units (a unit
  /// is known when its file is there; its state file <unit>.state holds the
  /// ActiveState and SubState lines, inactive/dead by default), records
  /// start and stop in that state file, and fails a verb named in
  /// `folder`/fail-<verb> with that file's text on stderr and exit code 1.
  explicit TFakeServiceManager(const std::string& folder);
  ~TFakeServiceManager();
  TFakeServiceManager(const TFakeServiceManager&) = delete;
  TFakeServiceManager& operator=(const TFakeServiceManager&) = delete;

  static bool Available();

  /// The unit folder (ends with a delimiter) and the environment entries
  /// ("PATH=...\0NORV_SYSTEMD_UNIT_DIR=...\0") a launch adds to ours.
  const std::string& UnitFolder() const { return Units_; }
  std::string Environment() const;
  /// Puts the fake first on this process's PATH and its unit folder in
  /// NORV_SYSTEMD_UNIT_DIR, for in-process callers; the destructor restores both.
  void UseInThisProcess();
  /// The recorded calls, one text per call.
  std::vector<std::string> Calls() const;
  void ClearCalls() const;
  void SetUnitState(const std::string& unit, const std::string& active, const std::string& sub) const;
  void FailVerb(const std::string& verb, const std::string& message) const;

  /// A datagram socket in the folder: its path for NOTIFY_SOCKET, and the
  /// next datagram within `timeoutMs` ("" when none came).
  const std::string& NotifySocketPath() const { return SocketPath_; }
  std::string NextNotification(std::uint32_t timeoutMs) const;

  /// SIGTERM (the stop control), SIGUSR1 (the continue control) or SIGHUP
  /// (the reload control) to `pid`.
  static bool SendStop(std::int64_t pid);
  static bool SendContinue(std::int64_t pid);
  static bool SendReload(std::int64_t pid);

 private:
  std::string Folder_, Units_, SocketPath_;
  int Socket_ = -1;
  bool InThisProcess_ = false;
  std::string SavedPath_, SavedUnits_;
  bool HadUnits_ = false;
};

}  // namespace norv::test
