// The logging facility: one file for all threads of the process, each line
// tagged with its thread's name, size-based rotation, named scopes, and an
// optional echo of chosen levels to the console.
//
// Thread contract: every function may be called from any thread at any time;
// lines of different threads never interleave within a line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/rotation_schedule.h"
#include "base/text.h"

namespace norv {

enum TLogLevel : std::uint8_t {
  llNone,
  llInfo,
  llDebug,
  llTrace,
  llWarning,
  llError,
  llEnter,
  llLeave,
  llLastError,
  llException,
  llExceptionOS,
  llNewRun,
  llDomainError,
};
constexpr int LogLevelCount = llDomainError + 1;

/// A set of levels, one bit per `TLogLevel`.
using TLogLevels = std::uint32_t;
constexpr TLogLevels LogBit(TLogLevel l) { return TLogLevels(1) << l; }
constexpr TLogLevels LogAllLevels = (TLogLevels(1) << LogLevelCount) - 1;
/// The daemon's default: warnings (configuration mistakes have no console in
/// service mode), errors, exceptions, new runs.
constexpr TLogLevels LogDefaultLevels = LogBit(llWarning) | LogBit(llError) | LogBit(llLastError) |
                                        LogBit(llException) | LogBit(llExceptionOS) | LogBit(llNewRun) |
                                        LogBit(llDomainError);

/// Full value name, e.g. "llTrace".
const char* LogLevelName(TLogLevel level);

/// How the log file is written; the daemon fills it from its settings.
struct TLogConfig {
  std::string Folder;          ///< destination folder; empty: the current folder
  std::string FileBaseName;    ///< file name without ".log"
  TLogLevels Levels = 0;       ///< levels written; 0 switches the log off
  int RotateFileCount = 2;     ///< rotated copies kept; 0 or less: no rotation
  std::uint64_t RotateSizeKB = 20480;
  bool HighResolution = false; ///< time stamps with microseconds
  /// Rotation at the boundaries of this period as well; with no rotation by
  /// size the series then has no count limit.
  TRotationPeriod RotateEvery{};
  std::int32_t KeepDays = 0;   ///< rotated copies older are removed; 0: kept
  const TWallClock* WallClock = nullptr;  ///< for RotateEvery and KeepDays; null: the system's
};

/// Receives log lines for the system's own log: the level, the text (control
/// characters escaped), the thread's name and the sub-service the thread
/// works for ("" when none).
using TLogSink = std::function<void(TLogLevel level, const std::string& text, const std::string& thread,
                                    const std::string& subService)>;

class TLog {
 public:
  /// Applies a configuration; an open file is closed and reopened on the next line.
  static void Configure(const TLogConfig& config);
  static TLogConfig Config();
  static void SetLevels(TLogLevels levels);
  static TLogLevels Levels();
  static bool Enabled(TLogLevel level);
  /// Echoes lines of these levels to `echo` as well (nullptr or 0: no echo).
  /// The echo runs in the logging thread outside the log's lock, so a slow
  /// echo delays only its own thread; SetEcho returns once no line is being
  /// echoed through the previous callback (waiting 10 s at most).
  static void SetEcho(TLogLevels levels, std::function<void(const std::string&)> echo);
  /// Sends lines of these levels to `sink` as well (nullptr or 0: none),
  /// outside the log's lock like the echo; returns once no line is being
  /// sent through the previous sink (10 s at most).
  static void SetSystemSink(TLogLevels levels, TLogSink sink);
  /// Writes one line when `level` is enabled. `instance` names the object, if any.
  static void Add(TLogLevel level, std::string_view text, const void* instance = nullptr);
  template <typename... Args>
  static void Log(TLogLevel level, std::string_view fmt, const Args&... args) {
    if (Enabled(level)) Add(level, Fmt(fmt, args...));
  }
  /// Names the calling thread in every line it writes.
  static void SetThreadName(std::string_view name);
  static std::string ThreadName();
  /// Names the sub-service the calling thread works for, for the fields of
  /// the system's log ("" for none).
  static void SetThreadSubService(std::string_view name);
  /// Full path of the current log file ("" when none is configured).
  static std::string FileName();
  /// Flushes and closes the file; the next line reopens it.
  static void Close();
  /// Rotates the file at once; returns its name, or "" when there was
  /// nothing to rotate (no file, or an empty one). A file moved away by an
  /// outside rotator is only closed and opened anew.
  static std::string RotateNow();
};

/// A named scope: logs "name" at llEnter when built and at llLeave when left.
class TLogScope {
 public:
  explicit TLogScope(std::string name, const void* instance = nullptr);
  ~TLogScope();
  TLogScope(const TLogScope&) = delete;
  TLogScope& operator=(const TLogScope&) = delete;

 private:
  std::string Name_;
  const void* Instance_;
};

/// The process-wide hook through which the platform layer logs. By default it
/// writes to TLog; a host may route it elsewhere (nullptr restores the default).
using TPlatformLogHook = void (*)(TLogLevel level, std::string_view text);
void SetPlatformLogHook(TPlatformLogHook hook);
void PlatformLog(TLogLevel level, std::string_view text);
template <typename... Args>
void PlatformLogF(TLogLevel level, std::string_view fmt, const Args&... args) {
  if (TLog::Enabled(level)) PlatformLog(level, Fmt(fmt, args...));
}

}  // namespace norv
