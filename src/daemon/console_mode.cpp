// Console mode: the daemon runs in the foreground until Enter or Ctrl+C.
#include "daemon/daemon.h"

#include "daemon/daemon_texts.h"
#include "platform/console.h"
#include "platform/exe_info.h"
#include "base/log.h"
#include "base/text.h"

namespace norv {

namespace {

constexpr TLogLevels kEveryLevel = LogAllLevels & ~LogBit(llNone);

std::string VersionForLog() {
  const TFileVersion& version = ExeVersion();
  return version.HasNumbers() ? version.Detailed() : std::string();
}

}  // namespace

void TDaemon::ConsoleModeRun(TExecuteCommandLineCmd verb) {
  // A Ctrl+C while the levels start must still stop them in order.
  TConsoleStopCatcher catchStops;
  WriteBanner();
  ConsoleWrite(Fmt(daemon_text::LaunchedIn, VerbName(verb)));
  ConsoleWrite("");
  for (const std::string& warning : SettingsWarnings_) ConsoleWrite(warning, ccLightMagenta);
  if (verb == cVerbose && Settings_->LogConfigured) {
    TLog::SetLevels(kEveryLevel);
    TLog::SetEcho(kEveryLevel, [](const std::string& line) { ConsoleWrite(line); });
    EchoesWarnings_ = true;
  }
  TLog::Add(llNewRun, Fmt(daemon_text::LogStart, Settings_->ServiceName, VerbName(verb), VersionForLog()), this);
  ConsoleMode_ = true;
  // Stop runs however the run ends; an exception from Start then reaches
  // the verb's guard, which reports it.
  auto endRun = [this, verb] {
    TLog::Add(llNewRun, Fmt(daemon_text::LogStop, VerbName(verb)), this);
    Stop();
  };
  try {
    Start();
    ConsoleWrite(daemon_text::PressEnterOrCtrlC);
    WaitForEnterOrCtrlC(&ConsoleStop_);
    ConsoleWrite(daemon_text::ShuttingDown);
  } catch (...) {
    endRun();
    throw;
  }
  endRun();
}

}  // namespace norv
