// The status of every loaded definition at one moment, as the HTML page, the
// JSON status and the metrics text show it. Taken under the supervisor's
// StateLock(); the texts are built from the copy.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/service_state.h"

namespace norv {

struct TSubServiceSet;

struct TSubServiceStatus {
  std::string Name;
  std::int32_t Level = 0;
  bool Disabled = false;
  /// A program to keep alive (TSubService::HasKeepAlive); without one the
  /// definition only runs actions and NotInstalled is its normal state.
  bool KeepAlive = false;
  TServiceState State = ssNotInstalled;
  std::string Message;  ///< the whole StateMessage
  /// A keep-alive runner launched the program at least once; the fields
  /// below mean something only then.
  bool Launched = false;
  std::uint32_t Pid = 0;         ///< the running program; 0 while none runs
  std::int64_t Started = 0;      ///< system time of the current launch, seconds since 1970
  std::uint32_t Restarts = 0;    ///< launches after the first
  bool Exited = false;           ///< the program ended at least once
  std::int32_t LastExitCode = 0;
  std::string LastStop;          ///< how its last stop ended; "" before one
};

struct TSupervisorStatus {
  std::string ServiceName;
  std::uint32_t Pid = 0;      ///< the supervisor's process
  std::time_t StartTime = 0;  ///< when the supervisor's process began
  std::time_t ChangeTime = 0;
  std::string Message;  ///< the supervisor's own message (a failed reload); "" when none
  std::vector<TSubServiceStatus> Services;  ///< every loaded definition, in load order
};

/// The status of `set` (read under the owner's StateLock()).
TSupervisorStatus StatusOf(const TSubServiceSet& set, std::string_view serviceName, std::uint32_t pid,
                           std::time_t startTime, std::time_t changeTime);

/// `text` with < > & and the double quote replaced by their HTML entities.
std::string EscapeHtml(std::string_view text);
/// The one-line HTML state page: `identifier` as title and heading, the
/// change time, the count of every definition and one row per enabled one.
std::string HtmlStatePage(std::string_view identifier, const TSupervisorStatus& status);
/// The JSON status: one object, valid UTF-8 whatever the names and messages
/// hold; `writtenTime` tells a reader the file is fresh (it is rewritten
/// while nothing changes, so a stale one means no supervisor writes it).
std::string JsonStatus(const TSupervisorStatus& status, std::time_t writtenTime);
/// The same facts in the text exposition format of metrics scrapers, every
/// series labelled with the supervisor's ServiceName.
std::string MetricsStatus(const TSupervisorStatus& status, std::time_t writtenTime);

}  // namespace norv
