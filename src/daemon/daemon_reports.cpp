// What the daemon writes on the console: banner, help, outcome lines, the
// service state and the version report.
#include "daemon/daemon.h"

#include <filesystem>

#include "daemon/daemon_texts.h"
#include "platform/console.h"
#include "platform/exe_info.h"
#include "platform/system_info.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace norv {

namespace {

// Each line ends the platform's way, so a built text can hold "\n" only.
void WriteLines(std::string_view text, TConsoleColor color = ccPlain) {
  for (const std::string& line : SplitText(text, '\n')) ConsoleWrite(line, color);
}

std::uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(Utf8ToPath(path), ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

void TDaemon::WriteBanner() {
  daemon_text::TBannerText banner = daemon_text::BannerText(Settings_->DescribeService());
  WriteLines(banner.Head, ccLightGreen);
  if (!banner.Subtitle.empty()) ConsoleWrite(banner.Subtitle, ccGreen);
  ConsoleWrite("");
}

void TDaemon::WriteSwitches() {
  WriteBanner();
  WriteLines(daemon_text::SwitchesText(ExeName(), CustomVerbsHelp()));
}

void TDaemon::WriteOutcome(bool success) {
  // Taken first: writing the banner may change the last error.
  int code = success ? 0 : LastOsError();
  WriteBanner();
  std::string errorText = success ? std::string() : TrimControl(OsErrorText(code));
  std::string line =
      daemon_text::OutcomeText(success, code, errorText, VerbName(Verb_), Argument_, Settings_->ServiceName);
  if (!success) SetExitCode(1);
  ConsoleWrite(line, success ? ccWhite : ccLightRed);
}

void TDaemon::WriteServiceState(TServiceState state) {
  ConsoleWrite(Fmt(daemon_text::ServiceState, Settings_->ServiceName, StateText(state)));
  SetExitCode(state);
}

void TDaemon::VersionReport() {
  WriteBanner();
  const std::string& file = ExeFileName();
  WriteLines(daemon_text::VersionReportText(Settings_->ServiceName, FileSize(file), ExeVersion(), FileMD5(file),
                                            FileSHA256(file), OperatingSystemText()));
}

}  // namespace norv
