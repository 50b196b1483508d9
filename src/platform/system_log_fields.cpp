// What the system's log receives, the same on every platform.
#include "platform/system_log.h"

namespace norv {

// Every error kind maps to priority 3; any level not named here gets 7.
int SystemLogPriority(TLogLevel level) {
  switch (level) {
    case llError:
    case llLastError:
    case llException:
    case llExceptionOS:
    case llDomainError: return 3;
    case llWarning: return 4;
    case llNewRun: return 5;
    case llInfo: return 6;
    default: return 7;
  }
}

std::vector<std::string> JournalFields(const std::string& identifier, const TSystemLogEntry& entry) {
  // The four fixed fields come first; NORV_LEVEL skips the first two characters of LogLevelName's
  // text.
  std::vector<std::string> fields{
      "MESSAGE=" + entry.Text,
      "PRIORITY=" + std::to_string(SystemLogPriority(entry.Level)),
      "SYSLOG_IDENTIFIER=" + identifier,
      std::string("NORV_LEVEL=") + (LogLevelName(entry.Level) + 2),
  };
  // Thread and sub-service fields are left out when empty rather than sent blank.
  if (!entry.Thread.empty()) fields.push_back("NORV_THREAD=" + entry.Thread);
  if (!entry.SubService.empty()) fields.push_back("NORV_SUBSERVICE=" + entry.SubService);
  return fields;
}

}  // namespace norv
