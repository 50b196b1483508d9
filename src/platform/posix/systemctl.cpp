/*
 * Runs systemctl or another systemd tool, found on PATH, as one joined command line and captures
 * its output. A failure is logged and turned into a LastOsError code by looking for known phrases
 * in the output. Also decides the folder unit files go to.
 */
#include "platform/posix/systemctl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/command_line.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/service_controller.h"
#include "platform/system_info.h"

namespace norv {
namespace {

// A stop waits for the unit's ordered stop; longer than that is a hung
// service manager.
constexpr std::uint32_t kSystemctlLimitMs = 30 * 60 * 1000;

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // Empty PATH entries are skipped rather than read as the current folder. The first regular,
  // executable file wins.
  for (const std::string& folder : SplitText(path ? path : "", ':')) {
    if (folder.empty()) continue;
    std::string candidate = IncludeTrailingDelimiter(folder) + program;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

bool Mentions(const std::string& output, std::initializer_list<std::string_view> texts) {
  // Matching is case-insensitive only because the output is lowercased, so every text passed in
  // must be lowercase.
  std::string lower = LowerCase(output);
  for (std::string_view text : texts)
    if (lower.find(text) != std::string::npos) return true;
  return false;
}

int ErrorOfFailure(const std::string& output) {
  // Rights are checked first, so output that mentions both a denial and a missing unit gives
  // EACCES.
  if (Mentions(output, {"access denied", "permission denied", "authentication required", "must be root"}))
    return EACCES;
  if (Mentions(output, {"not found", "not loaded", "does not exist", "no such file"}))
    return ServiceDoesNotExistError;
  return ServiceRequestRefusedError;
}

}  // namespace

std::string SystemdUnitFolder() {
  const char* folder = std::getenv("NORV_SYSTEMD_UNIT_DIR");
  // An empty variable counts as unset.
  return IncludeTrailingDelimiter(folder && *folder ? folder : "/etc/systemd/system");
}

TSystemctlAnswer RunSystemdTool(const std::string& tool, const std::vector<std::string>& arguments) {
  TSystemctlAnswer answer;
  std::string program = FindOnPath(tool);
  if (program.empty()) {
    PlatformLogF(llLastError, "% was not found on PATH", tool);
    SetLastOsError(ServiceManagerMissingError);
    return answer;
  }
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::string command;
  if (!JoinCommandLine(words, command)) {
    PlatformLogF(llLastError, "% cannot be run: a double quote in its path", program);
    SetLastOsError(ServiceManagerMissingError);
    return answer;
  }
  answer.Output = RunAndCapture(command, &answer.ExitCode, nullptr, kSystemctlLimitMs, true, "", "/", 0);
  // A negative ExitCode means the tool never ran. Its negation is then taken as the OS error.
  answer.Ran = answer.ExitCode >= 0;
  if (answer.Succeeded()) return answer;
  PlatformLogF(llLastError, "% exited with %: %", command, answer.ExitCode, TrimControl(answer.Output));
  SetLastOsError(answer.Ran ? ErrorOfFailure(answer.Output) : -answer.ExitCode);
  return answer;
}

TSystemctlAnswer RunSystemctl(const std::vector<std::string>& arguments) {
  return RunSystemdTool("systemctl", arguments);
}

}  // namespace norv
