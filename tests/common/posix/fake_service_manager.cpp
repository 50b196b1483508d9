#include "common/fake_service_manager.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/test_support.h"
#include "base/text.h"

namespace norv::test {
namespace {

// The verb is the first word that is no option; the unit the last word.
constexpr const char* kScript = R"sh(#!/bin/sh
here="$(dirname "$(dirname "$0")")"
echo "$*" >> "$here/calls"
verb=""
for a in "$@"; do case "$a" in -*) ;; *) [ -z "$verb" ] && verb="$a";; esac; done
for a in "$@"; do unit="$a"; done
if [ -f "$here/fail-$verb" ]; then cat "$here/fail-$verb" >&2; exit 1; fi
state="$here/units/$unit.state"
case "$verb" in
  show)
    if [ -f "$here/units/$unit" ]; then
      echo "LoadState=loaded"
      cat "$state" 2>/dev/null || printf 'ActiveState=inactive\nSubState=dead\n'
    else
      printf 'LoadState=not-found\nActiveState=inactive\nSubState=dead\n'
    fi ;;
  start) printf 'ActiveState=active\nSubState=running\n' > "$state" ;;
  stop) printf 'ActiveState=inactive\nSubState=dead\n' > "$state" ;;
esac
exit 0
)sh";

}  // namespace

// `folder` must end with a delimiter, because every path is made by plain concatenation.
TFakeServiceManager::TFakeServiceManager(const std::string& folder)
    : Folder_(folder), Units_(folder + "units/"), SocketPath_(folder + "notify") {
  std::filesystem::create_directories(folder + "bin");
  std::filesystem::create_directories(Units_);
  WriteFile(folder + "bin/systemctl", kScript);
  // Made executable so that a PATH lookup runs it.
  chmod((folder + "bin/systemctl").c_str(), 0755);
  Socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A longer path is cut to fit, and the zeroed address keeps the final byte as the terminator.
  SocketPath_.copy(address.sun_path, sizeof address.sun_path - 1);
  // A failed bind leaves Socket_ at -1, and NextNotification then returns "" at once.
  if (bind(Socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(Socket_);
    Socket_ = -1;
  }
}

TFakeServiceManager::~TFakeServiceManager() {
  if (Socket_ >= 0) close(Socket_);
  if (!InThisProcess_) return;
  setenv("PATH", SavedPath_.c_str(), 1);
  if (HadUnits_)
    setenv("NORV_SYSTEMD_UNIT_DIR", SavedUnits_.c_str(), 1);
  else
    unsetenv("NORV_SYSTEMD_UNIT_DIR");
}

void TFakeServiceManager::UseInThisProcess() {
  const char* path = std::getenv("PATH");
  const char* units = std::getenv("NORV_SYSTEMD_UNIT_DIR");
  // With no PATH set, the destructor restores this minimal default instead of unsetting it.
  SavedPath_ = path ? path : "/usr/bin:/bin";
  // Records whether the variable existed, so the destructor can choose between resetting and
  // unsetting it.
  HadUnits_ = units != nullptr;
  SavedUnits_ = units ? units : "";
  InThisProcess_ = true;
  // Prepending puts the fake ahead of any real systemctl.
  setenv("PATH", (Folder_ + "bin:" + SavedPath_).c_str(), 1);
  setenv("NORV_SYSTEMD_UNIT_DIR", Units_.c_str(), 1);
}

bool TFakeServiceManager::Available() { return true; }

std::string TFakeServiceManager::Environment() const {
  const char* path = std::getenv("PATH");
  // The entries are NUL-separated with a final NUL, ready to be added to a launch's environment
  // block.
  std::string env = "PATH=" + Folder_ + "bin:" + (path ? path : "/usr/bin:/bin");
  env.push_back('\0');
  env += "NORV_SYSTEMD_UNIT_DIR=" + Units_;
  env.push_back('\0');
  return env;
}

std::vector<std::string> TFakeServiceManager::Calls() const {
  std::vector<std::string> calls;
  // No calls file means nothing was called since the start or since the last ClearCalls.
  if (!std::filesystem::exists(Folder_ + "calls")) return calls;
  // Empty lines are skipped, including the one after the final newline.
  for (const std::string& line : SplitText(ReadFile(Folder_ + "calls"), '\n'))
    if (!line.empty()) calls.push_back(line);
  return calls;
}

void TFakeServiceManager::ClearCalls() const { std::filesystem::remove(Folder_ + "calls"); }

void TFakeServiceManager::SetUnitState(const std::string& unit, const std::string& active,
                                       const std::string& sub) const {
  // The script's show prints this file as it is, so any state can be set.
  WriteFile(Units_ + unit + ".state", "ActiveState=" + active + "\nSubState=" + sub + "\n");
}

void TFakeServiceManager::FailVerb(const std::string& verb, const std::string& message) const {
  // While this file exists, the script prints its text on stderr and exits with 1 for that verb.
  WriteFile(Folder_ + "fail-" + verb, message + "\n");
}

std::string TFakeServiceManager::NextNotification(std::uint32_t timeoutMs) const {
  struct pollfd wait {Socket_, POLLIN, 0};
  // A time-out or a poll error returns "", the same as when no datagram came.
  if (Socket_ < 0 || poll(&wait, 1, static_cast<int>(timeoutMs)) <= 0) return {};
  char buffer[4096];
  // Only the first 4096 bytes of a longer datagram are returned.
  ssize_t n = recv(Socket_, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Each of these sends its signal with kill, and returns false when kill fails.
bool TFakeServiceManager::SendStop(std::int64_t pid) { return kill(static_cast<pid_t>(pid), SIGTERM) == 0; }
bool TFakeServiceManager::SendContinue(std::int64_t pid) { return kill(static_cast<pid_t>(pid), SIGUSR1) == 0; }
bool TFakeServiceManager::SendReload(std::int64_t pid) { return kill(static_cast<pid_t>(pid), SIGHUP) == 0; }

}  // namespace norv::test
