/*
 * Answers questions about the host on Linux: system and distribution names, standard folders, host
 * name, temporary files, a monotonic clock, memory, CPU time shares, disk space, and processor and
 * firmware text. Most answers come from reading /proc, /sys or /etc files whole through SystemFile
 * and scanning their lines. An unreadable file makes the answer empty, zero or "unknown" rather
 * than an error. Folder paths always end with a delimiter.
 */
#include "platform/system_info.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "base/exceptions.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "base/text.h"

namespace norv {
namespace {

// The whole of a small system file, read through a close-on-exec descriptor
// (a program launched meanwhile must not inherit it); empty when unreadable.
std::istringstream SystemFile(const std::string& path) {
  std::string text;
  if (std::FILE* file = FOpenUtf8(path, "rb")) {
    char buffer[4096];
    // Reads in 4096-byte chunks until fread returns 0, at end of file or on an error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  return std::istringstream(text);
}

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
  // The password database is consulted only when HOME is unset or empty. A missing entry returns 0
  // with found left null.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

// An XDG variable when set to an absolute path, else the home folder + `fallback`.
std::string XdgFolder(const char* variable, const char* fallback) {
  std::string value = EnvironmentValue(variable);
  // An empty or relative value is ignored, e.g. XDG_DATA_HOME=share gives $HOME/.local/share.
  if (IsAbsolutePath(value)) return value;
  return IncludeTrailingDelimiter(HomeFolder()) + fallback;
}

// PRETTY_NAME="Debian GNU/Linux 12 (bookworm)" -> Debian GNU/Linux 12 (bookworm)
std::string DistributionName() {
  std::istringstream in = SystemFile("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 only tests whether the line starts with the key.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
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
  // When os-release has a name, the result looks like the distribution name, " - ", then sysname,
  // release and machine.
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
  // Passing one byte less than the buffer keeps its last zero, so the name stays terminated even
  // when gethostname truncates.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string TemporaryFileName() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string pattern = SystemFolder(TSystemFolder::Temp) + "norvXXXXXX.tmp";
    // mkstemps fills the six X's and keeps the 4-character ".tmp" suffix. It creates the file
    // exclusively, and the file is left on disk so the name stays taken. After ten failures this
    // throws.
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
  // Milliseconds are seconds * 1000 + nanoseconds / 1000000, e.g. 5 s and 250000000 ns give 5250.
  // CLOCK_MONOTONIC does not jump when the wall clock is set.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace norv

namespace norv {
namespace {

// The first line of a file, trimmed; "" when it cannot be read.
std::string FirstLine(const char* path) {
  std::istringstream in = SystemFile(path);
  std::string line;
  std::getline(in, line);
  return TrimControl(line);
}

// "MemTotal:       16315364 kB" -> bytes
bool MeminfoValue(const std::string& line, std::string_view key, std::uint64_t& bytes) {
  if (line.rfind(key, 0) != 0) return false;
  // strtoull stops at " kB", and the value is in kB, e.g. 16315364 kB gives 16706932736 bytes.
  bytes = std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024u;
  return true;
}

}  // namespace

TMemoryStatus MemoryStatus() {
  TMemoryStatus status;
  std::istringstream in = SystemFile("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    // Every line is tried against both keys. A key that never appears leaves its field as
    // TMemoryStatus sets it.
    MeminfoValue(line, "MemTotal:", status.Total);
    MeminfoValue(line, "MemAvailable:", status.Available);
  }
  return status;
}

TCpuShares CpuShares() {
  // cpu  user nice system idle iowait irq softirq steal ...
  std::istringstream in = SystemFile("/proc/stat");
  std::string label;
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  // Reads the first, aggregate "cpu" line. The seven counters before steal are required, and steal
  // stays 0 when it cannot be read.
  if (!(in >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq) || label != "cpu") return {};
  in >> steal;
  double total = double(user + nice + system + idle + iowait + irq + softirq + steal);
  if (total <= 0) return {};
  // Shares are of all time counted so far, e.g. user 300, nice 0, system 100, idle 600, rest 0
  // gives 30.0 and 10.0.
  return {100.0 * double(user + nice) / total, 100.0 * double(system + irq + softirq) / total};
}

bool DiskSpace(const std::string& folder, std::uint64_t& freeBytes, std::uint64_t& totalBytes) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return false;
  // f_bavail counts only blocks available to unprivileged users. Both counts are in f_frsize
  // units.
  freeBytes = std::uint64_t(info.f_bavail) * info.f_frsize;
  totalBytes = std::uint64_t(info.f_blocks) * info.f_frsize;
  return true;
}

std::string ProcessorText() {
  std::istringstream in = SystemFile("/proc/cpuinfo");
  std::string line, model;
  while (std::getline(in, line)) {
    // Only the first "model name" line is used.
    if (line.rfind("model name", 0) != 0 || model.size()) continue;
    size_t colon = line.find(':');
    if (colon != std::string::npos) model = TrimControl(line.substr(colon + 1));
  }
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (model.empty()) {
    struct utsname names {};
    if (uname(&names) == 0) model = names.machine;
  }
  if (model.empty()) return "unknown";
  // e.g. a model with 8 online processors gives "model x 8".
  return count > 0 ? Fmt("% x %", model, count) : model;
}

std::string BiosText() {
  std::string text;
  for (const char* path : {"/sys/class/dmi/id/bios_vendor", "/sys/class/dmi/id/bios_version",
                           "/sys/class/dmi/id/bios_date"}) {
    // A missing or empty DMI file is skipped, not shown as a gap.
    std::string value = FirstLine(path);
    if (value.empty()) continue;
    if (!text.empty()) text += ' ';
    text += value;
  }
  return text.empty() ? "unknown" : text;
}

}  // namespace norv
