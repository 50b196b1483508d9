// Every text the daemon shows or logs, and the small builders that put the
// multi-line ones together. Lines of a built text are separated by "\n"; the
// console writer ends each line the platform's way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/exe_info.h"
#include "base/service_state.h"

namespace norv::daemon_text {

inline constexpr std::string_view NoServiceName = "No ServiceName specified - please fix the settings";
inline constexpr std::string_view LaunchedIn = "Launched in % mode";
inline constexpr std::string_view PressEnterOrCtrlC = "Press [Enter] or Ctrl+C to quit";
inline constexpr std::string_view ShuttingDown = "Shutting down server";
inline constexpr std::string_view LogStart = "Start % /% %";
inline constexpr std::string_view LogStop = "Stop /%";
inline constexpr std::string_view TrySwitches = "Try with one of the switches:";
inline constexpr std::string_view SwitchesFirst = " /console -c /verbose /help -h /version";
inline constexpr std::string_view SwitchesSecond = "/install /uninstall /start /stop /state";
inline constexpr std::string_view Success = "Successfully executed";
inline constexpr std::string_view ErrorOccurred = "Error % [%] occurred with";
inline constexpr std::string_view Outcome = "% (%) on Service '%'";
inline constexpr std::string_view OutcomeWithArgument = "% [%] (%) on Service '%'";
inline constexpr std::string_view ServiceState = "% State=%";

inline constexpr std::string_view LogVerbRaised = "% raised % [%]";
inline constexpr std::string_view LogSaveRaised = "SaveSettingsIfChanged(%) raised %";
/// A failed start in service mode: its failure code and text.
inline constexpr std::string_view LogServiceStartFailed = "ServiceMode: the start failed (code %): %";
inline constexpr std::string_view ServiceStartFailed = "Service start failed: %";

inline constexpr std::string_view FatalException = "Fatal exception ";
inline constexpr std::string_view FatalRaisedWith = " raised with message ";
inline constexpr std::string_view FatalMessage = "  %";
inline constexpr std::string_view FatalAbort = "Program will now abort";
inline constexpr std::string_view FatalPressEnter = "Press [Enter] to quit";

/// The banner: " title" + "\n" + dashes (title length + 2), and " subtitle"
/// (the description after its first " - ", at most 1000 characters; "" when
/// the description has no " - " or nothing follows it).
struct TBannerText {
  std::string Head;
  std::string Subtitle;
};
TBannerText BannerText(std::string_view description);

/// The help text: "Try with one of the switches:", the two switch lines and,
/// when `customHelp` is not empty, each of its lines ("\n"), indented alike.
std::string SwitchesText(std::string_view exeName, std::string_view customHelp);

/// The outcome line of a service verb. Failure shows the error code and text.
std::string OutcomeText(bool success, int errorCode, std::string_view errorText, std::string_view verbName,
                        std::string_view argument, std::string_view serviceName);

/// A size in bytes as multiples of 1024: "512 B", "1.5 KB", "12.3 MB", ... "TB".
std::string ByteSizeText(std::uint64_t bytes);

/// The version report without the banner: service name, size, build date,
/// digests, OS, and the version line when `version.HasVersionLine()`.
std::string VersionReportText(std::string_view serviceName, std::uint64_t fileSize, const TFileVersion& version,
                              std::string_view md5, std::string_view sha256, std::string_view osText);

}  // namespace norv::daemon_text
