/*
 * Defines the supervisor's settings on top of the daemon's. The constructor places Folder beside
 * the executable. Properties() appends the supervisor's keys after the daemon's, so they are
 * published in that order. A helper turns NotifyTimeoutMS into a usable time limit, and
 * IsSecretKey names the SMTP key as the one that holds a secret.
 */
#include "supervisor/supervisor_settings.h"

#include "platform/exe_info.h"
#include "platform/paths.h"
#include "base/text.h"

namespace norv {

// The names follow the order of TSupervisorOption, whose values are the bit numbers used in
// Options.
const TEnumInfo SupervisorOptionInfo{{"saoNoWinJob", "saoNoStatusJson", "saoNoStatusMetrics"}};

TSupervisorSettings::TSupervisorSettings() : Folder(JoinPath({ExeFolder(), "services"}, true)) {}

const TPropTable& TSupervisorSettings::Properties() const {
  // Built once on the first call and shared by every instance; the entries' order is the published
  // order.
  static const TPropTable table = ExtendProperties(
      TDaemonSettings::Properties(),
      {
          NORV_PROP(TSupervisorSettings, Folder, String),
          NORV_PROP(TSupervisorSettings, Ext, String),
          NORV_PROP(TSupervisorSettings, HttpTimeoutMS, Integer),
          NORV_PROP(TSupervisorSettings, StateFile, String),
          NORV_PROP(TSupervisorSettings, CommandFile, String),
          NORV_PROP(TSupervisorSettings, HtmlStateFileIdentifier, String),
          NORV_PROP(TSupervisorSettings, StartDelayMS, Integer),
          NORV_PROP(TSupervisorSettings, StartTimeoutSec, Integer),
          NORV_PROP(TSupervisorSettings, Smtp, String),
          NORV_PROP(TSupervisorSettings, SmtpFrom, String),
          NORV_PROP(TSupervisorSettings, NotifyTimeoutMS, Integer),
          NORV_PROP_ENUM(TSupervisorSettings, Options, Set, SupervisorOptionInfo),
      });
  return table;
}

std::uint32_t NotifyTimeoutMs(const TSupervisorSettings& settings) {
  // A value of 0 or below falls back to the default: 0 or -5 gives 10000, while 3000 stays 3000.
  // The cast only runs on positive values.
  return settings.NotifyTimeoutMS > 0 ? static_cast<std::uint32_t>(settings.NotifyTimeoutMS)
                                      : static_cast<std::uint32_t>(DefaultNotifyTimeoutMs);
}

// The whole key is compared, so "SmtpFrom" is not a secret.
bool TSupervisorSettings::IsSecretKey(std::string_view key) { return SameText(key, "Smtp"); }

}  // namespace norv
