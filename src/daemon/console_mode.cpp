// Console mode: the daemon runs in the foreground until Enter or Ctrl+C.
#include "daemon/daemon.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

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
  // A console nobody reads any more must not hold up the supervisor.
  TConsoleNeverWaits neverWait;
  WriteBanner();
  ConsoleWrite(Fmt(daemon_text::LaunchedIn, VerbName(verb)));
  ConsoleWrite("");
  for (const std::string& warning : SettingsWarnings_) ConsoleWrite(warning, ccLightMagenta);
  if (verb == cVerbose && Settings_->LogConfigured) {
    TLog::SetLevels(kEveryLevel);
    TLog::SetEcho(kEveryLevel, [](const std::string& line) { ConsoleWrite(line); });
    EchoesWarnings_ = true;
  }
  Settings_->SetLogTargets(false);
  TLog::Add(llNewRun, Fmt(daemon_text::LogStart, Settings_->ServiceName, VerbName(verb), VersionForLog()), this);
  ConsoleMode_ = true;
  // Start runs on a thread of its own while this one waits, so that a stop
  // asked for while the levels start is acted on at once: Stop cuts the
  // start short, then stops what runs.
  std::exception_ptr startFailure;
  std::atomic<bool> startFailed{false};
  std::atomic<bool> stopping{false};
  auto start = [&] {
    TLog::SetThreadName("start");
    try {
      Start();
      if (!stopping) ConsoleWrite(daemon_text::PressEnterOrCtrlC);
    } catch (...) {
      startFailure = std::current_exception();
      startFailed = true;
      RequestConsoleStop();  // ends the wait
    }
  };
  std::thread starter;
  try {
    starter = std::thread(start);
  } catch (const std::system_error&) {
    start();  // no thread to be had: start first, as a stop then waits anyway
  }
  // The continue control (SIGUSR1 on Linux) relaunches the paused
  // sub-services, as in service mode; during the start it waits for its end.
  WaitForEnterOrCtrlC(&ConsoleStop_, [this] {
    try {
      Resume();
    } catch (const std::exception& e) {
      TLog::Add(llException, Fmt("Resume raised %", e.what()), this);
    }
  });
  stopping = true;
  if (!startFailed) ConsoleWrite(daemon_text::ShuttingDown);
  TLog::Add(llNewRun, Fmt(daemon_text::LogStop, VerbName(verb)), this);
  try {
    Stop();
  } catch (...) {
    if (starter.joinable()) starter.join();
    throw;
  }
  if (starter.joinable()) starter.join();
  // A start that began only after the stop above is stopped now; an
  // exception from the start reaches the verb's guard, which reports it.
  Stop();
  if (startFailure) std::rethrow_exception(startFailure);
}

}  // namespace norv
