#include "platform/system_info.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "base/exceptions.h"
#include "platform/paths.h"
#include "base/text.h"

namespace norv {
namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = EnvironmentValue("HOME");
  if (!home.empty()) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

// An XDG variable when set to an absolute path, else the home folder + `fallback`.
std::string XdgFolder(const char* variable, const char* fallback) {
  std::string value = EnvironmentValue(variable);
  if (IsAbsolutePath(value)) return value;
  return IncludeTrailingDelimiter(HomeFolder()) + fallback;
}

// PRETTY_NAME="Debian GNU/Linux 12 (bookworm)" -> Debian GNU/Linux 12 (bookworm)
std::string DistributionName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = TrimControl(line.substr(12));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

std::string OperatingSystemText() {
  struct utsname names {};
  std::string kernel = uname(&names) == 0
                           ? Fmt("% % %", names.sysname, names.release, names.machine)
                           : std::string("Linux");
  std::string distribution = DistributionName();
  return distribution.empty() ? kernel : distribution + " - " + kernel;
}

std::string SystemFolder(TSystemFolder folder) {
  std::string path;
  switch (folder) {
    case TSystemFolder::CommonData: path = "/var/lib"; break;
    case TSystemFolder::UserData: path = XdgFolder("XDG_DATA_HOME", ".local/share"); break;
    case TSystemFolder::CommonDocuments: path = "/usr/share/doc"; break;
    case TSystemFolder::UserDocuments: path = XdgFolder("XDG_DOCUMENTS_DIR", "Documents"); break;
    case TSystemFolder::Temp:
      path = EnvironmentValue("TMPDIR");
      if (!IsAbsolutePath(path)) path = "/tmp";
      break;
    case TSystemFolder::Log: path = "/var/log"; break;
  }
  return IncludeTrailingDelimiter(path);
}

std::string ComputerName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string TemporaryFileName() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string pattern = SystemFolder(TSystemFolder::Temp) + "norvXXXXXX.tmp";
    int fd = mkstemps(pattern.data(), 4);
    if (fd >= 0) {
      close(fd);
      return pattern;
    }
  }
  throw Exception("TemporaryFileName failed");
}

std::uint64_t GetTickCount64Ms() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace norv
