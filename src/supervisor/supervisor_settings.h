// TSupervisorSettings: the supervisor's own keys, after the daemon keys, in
// one settings file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/daemon_settings.h"

namespace norv {

enum TSupervisorOption : std::uint8_t {
  saoNoWinJob,        ///< no supervisor-wide kill-on-close job: launched programs may outlive us
  saoNoStatusJson,    ///< no JSON status beside the state file
  saoNoStatusMetrics, ///< no metrics text beside the state file
};
using TSupervisorOptions = std::uint32_t;  ///< bit N = option N
constexpr TSupervisorOptions SaoBit(TSupervisorOption o) { return TSupervisorOptions(1u << o); }

constexpr std::int32_t DefaultNotifyTimeoutMs = 10000;
/// NotifyTimeoutMS of the settings as a time limit; its default when not above 0.
std::uint32_t NotifyTimeoutMs(const class TSupervisorSettings& settings);

/// Value names of TSupervisorOption, for the `Options` set.
extern const TEnumInfo SupervisorOptionInfo;

class TSupervisorSettings : public TDaemonSettings {
 public:
  /// The daemon defaults, then HttpTimeoutMS 200, NotifyTimeoutMS 10000, Folder = ExeFolder +
  /// "services" + delimiter, Ext ".service", CommandFile "cmd"; the other
  /// keys empty or 0. No file access.
  TSupervisorSettings();

  // Published, in this order, after the daemon keys.
  std::string Folder;                   ///< definition files; resolved by the supervisor
  std::string Ext = ".service";         ///< extension of definition files, dot included
  std::int32_t HttpTimeoutMS = 200;     ///< every HTTP request and TCP connection of actions
  std::string StateFile;                ///< state snapshot; "" after construction: none
  std::string CommandFile = "cmd";      ///< polled by the watchdog; "" means none
  std::string HtmlStateFileIdentifier;  ///< title of the HTML state page
  std::int32_t StartDelayMS = 0;        ///< pause after each level; <= 0: none
  std::int32_t StartTimeoutSec = 0;     ///< wait for a level's runners; <= 0: none
  std::string Smtp;                     ///< "user:password@server:port"; "" disables mail
  std::string SmtpFrom;                 ///< sender of notification mails; "" disables mail
  /// Time limit of each notification target (a URL, a mail, a program), and
  /// the longest a stop waits for notifications still queued; <= 0: the default.
  std::int32_t NotifyTimeoutMS = DefaultNotifyTimeoutMs;
  TSupervisorOptions Options = 0;

  const TPropTable& Properties() const override;

  /// Keys whose value holds a secret (the SMTP password): never handed out
  /// as placeholder values.
  static bool IsSecretKey(std::string_view key);
};

}  // namespace norv
