// The system's own log, where the platform's tools look: the journal on
// Linux (one entry per line, with its priority and fields), the Application
// event log on Windows (under the service's name as event source).
//
// Thread contract: a TSystemLog may be written from any thread at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"

namespace norv {

struct TSystemLogEntry {
  TLogLevel Level = llInfo;
  std::string Text;
  std::string Thread;      ///< the writing thread's name; "" for none
  std::string SubService;  ///< the sub-service the line concerns; "" for none
};

/// The syslog priority of a level: 3 error, 4 warning, 5 notice (a new run,
/// a start or stop), 6 info, 7 debug.
int SystemLogPriority(TLogLevel level);

/// The journal fields of an entry, "NAME=value" each: MESSAGE, PRIORITY,
/// SYSLOG_IDENTIFIER (`identifier`), NORV_LEVEL, and NORV_THREAD and
/// NORV_SUBSERVICE when known.
std::vector<std::string> JournalFields(const std::string& identifier, const TSystemLogEntry& entry);

/// The levels of `levels` that the system's log takes: all of them on Linux;
/// on Windows errors, warnings and new runs (a service's start and stop), so
/// that the event log is not flooded.
TLogLevels SystemLogLevels(TLogLevels levels);

class TSystemLog {
 public:
  virtual ~TSystemLog() = default;
  virtual void Write(const TSystemLogEntry& entry) = 0;
};

/// The system's log under `source` (the journal's SYSLOG_IDENTIFIER, the
/// event log's source). Never null; writing to a log that is not there loses
/// the line quietly.
std::unique_ptr<TSystemLog> OpenSystemLog(const std::string& source);

/// Makes `source` known to the system's log with `messageFile` holding the
/// texts (Windows: the event source under the Application log; Linux: nothing
/// to do). "" when done, else why not.
std::string RegisterSystemLogSource(const std::string& source, const std::string& messageFile);
/// Removes what RegisterSystemLogSource made; "" when done or nothing was there.
std::string UnregisterSystemLogSource(const std::string& source);

}  // namespace norv
