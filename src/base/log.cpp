#include "base/log.h"

#include "platform/archive_retention.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "base/thread_text.h"
#include "base/utf8_path.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace norv {

namespace {

struct LogState {
  std::mutex Lock;
  TLogConfig Config;
  std::atomic<TLogLevels> Levels{0};
  std::atomic<TLogLevels> EchoLevels{0};
  // Shared, so that a line is echoed after the lock is let go: a console
  // that takes no text must not hold up the other threads that log.
  std::shared_ptr<const std::function<void(const std::string&)>> Echo;
  std::shared_ptr<const TLogSink> Sink;  // the system's log, called like the echo
  std::atomic<TLogLevels> SinkLevels{0};
  int EchoesRunning = 0;              // lines being echoed or sunk outside the lock
  std::condition_variable EchoesDone;  // EchoesRunning went down to 0
  std::FILE* File = nullptr;
  std::uint64_t Size = 0;
  std::string Path;
  std::string RefusedPath;  // a log name last refused (a link...), said once
  TRotationSchedule Schedule;  // rotation by time; started when the file opens
  bool ScheduleStarted = false;  // for the current configuration
};

LogState& State() {
  static LogState* state = new LogState;  // never destroyed: threads may log during exit
  return *state;
}

// Names are cut at 255 bytes; no thread of ours has a longer one.
thread_local TThreadText<255> tThreadName;
thread_local TThreadText<255> tSubService;

std::atomic<TPlatformLogHook> gPlatformHook{nullptr};

const char* const kLevelNames[LogLevelCount] = {
    "llNone",  "llInfo",      "llDebug",       "llTrace",      "llWarning",
    "llError", "llEnter",     "llLeave",       "llLastError",  "llException",
    "llExceptionOS", "llNewRun", "llDomainError"};

std::string TimeStamp(bool highResolution) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm = LocalTime(t);
  char buf[64];
  auto us = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
  if (highResolution)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us));
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03lld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us / 1000));
  return buf;
}

std::string CurrentThreadTag() {
  if (!tThreadName.Empty()) return std::string(tThreadName.View());
  return "thread " + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 100000);
}

std::string LogPathOf(const TLogConfig& c) {
  if (c.FileBaseName.empty()) return {};
  namespace fs = std::filesystem;
  fs::path folder = c.Folder.empty() ? fs::path(".") : Utf8ToPath(c.Folder);
  return PathToUtf8(folder / Utf8ToPath(c.FileBaseName + ".log"));
}

std::string RotatedName(const std::string& path, int n) {
  return path.substr(0, path.size() - 4) + "." + std::to_string(n) + ".log";
}

// Caller holds the lock.
void CloseFile(LogState& s) {
  if (s.File) std::fclose(s.File);
  s.File = nullptr;
  s.Size = 0;
}

// Caller holds the lock. Existing files are appended to, so that no line of
// an earlier run is lost. A link or a pipe planted at the log's name is
// never written through: `refusal` then says so, the first time only.
bool OpenFile(LogState& s, std::string* refusal = nullptr) {
  if (s.File) return true;
  s.Path = LogPathOf(s.Config);
  if (s.Path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(Utf8ToPath(s.Path).parent_path(), ec);
  TFileOpen opened = TFileOpen::Failed;
  s.File = OpenFileForWriting(s.Path, TWriteMode::Append, opened);
  if (!s.File) {
    if ((opened == TFileOpen::Link || opened == TFileOpen::NotRegular) && s.RefusedPath != s.Path) {
      s.RefusedPath = s.Path;
      if (refusal) *refusal = Fmt("Log: % %; no line is written to it", s.Path, FileOpenRefusal(opened));
    }
    return false;
  }
  s.RefusedPath.clear();
  if (!s.ScheduleStarted) {
    // A file last written in an earlier period is rotated at the first line.
    // Only at the first opening of a configuration: a rotation goes on with
    // the period it planned.
    s.ScheduleStarted = true;
    s.Schedule = TRotationSchedule(s.Config.RotateEvery, s.Config.WallClock);
    if (s.Schedule.Enabled()) {
      const auto written = FileWriteTime(s.Path);
      s.Schedule.Start(written ? FileTimeToUnixSeconds(*written) : 0);
    }
  }
  std::fseek(s.File, 0, SEEK_END);
  long pos = std::ftell(s.File);
  s.Size = pos > 0 ? static_cast<std::uint64_t>(pos) : 0;
  return true;
}

TArchiveNames ArchivesOf(const std::string& path) {
  return [path](int number) { return std::vector<std::string>{RotatedName(path, number)}; };
}

// Caller holds the lock: file.log -> file.1.log -> ... -> file.N.log; with
// no count limit (rotation by time or on demand only) up to the last one.
void Rotate(LogState& s) {
  CloseFile(s);
  namespace fs = std::filesystem;
  std::error_code ec;
  int count = s.Config.RotateFileCount;
  if (count <= 0) count = LastArchiveNumber(ArchivesOf(s.Path)) + 1;
  fs::remove(Utf8ToPath(RotatedName(s.Path, count)), ec);
  for (int i = count - 1; i >= 1; --i)
    fs::rename(Utf8ToPath(RotatedName(s.Path, i)), Utf8ToPath(RotatedName(s.Path, i + 1)), ec);
  fs::rename(Utf8ToPath(s.Path), Utf8ToPath(RotatedName(s.Path, 1)), ec);
  const TWallClock& clock = s.Config.WallClock ? *s.Config.WallClock : SystemWallClock();
  RemoveExpiredArchives(s.Path, ArchivesOf(s.Path), s.Config.KeepDays, clock.Now());
  OpenFile(s);
}

// Ends a call made outside the lock (an echo, the sink): SetEcho and
// SetSystemSink wait for the last one.
struct TOutsideLockEnd {
  LogState& S;
  ~TOutsideLockEnd() {
    std::lock_guard<std::mutex> g(S.Lock);
    if (--S.EchoesRunning == 0) S.EchoesDone.notify_all();
  }
};

}  // namespace

const char* LogLevelName(TLogLevel level) {
  return level < LogLevelCount ? kLevelNames[level] : "llNone";
}

void TLog::Configure(const TLogConfig& config) {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  CloseFile(s);
  s.RefusedPath.clear();
  s.ScheduleStarted = false;
  s.Config = config;
  s.Levels = config.Levels & ~LogBit(llNone);
}

TLogConfig TLog::Config() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Config;
}

void TLog::SetLevels(TLogLevels levels) {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.Config.Levels = levels;
  s.Levels = levels & ~LogBit(llNone);
}

TLogLevels TLog::Levels() { return State().Levels.load(); }

bool TLog::Enabled(TLogLevel level) {
  const LogState& s = State();
  return ((s.Levels.load(std::memory_order_relaxed) | s.EchoLevels.load(std::memory_order_relaxed) |
           s.SinkLevels.load(std::memory_order_relaxed)) &
          LogBit(level)) != 0;
}

void TLog::SetEcho(TLogLevels levels, std::function<void(const std::string&)> echo) {
  LogState& s = State();
  std::unique_lock<std::mutex> g(s.Lock);
  s.Echo = echo ? std::make_shared<const std::function<void(const std::string&)>>(std::move(echo)) : nullptr;
  s.EchoLevels = s.Echo ? (levels & ~LogBit(llNone)) : 0;
  // The caller may free what its old callback uses once we return: let the
  // lines still being echoed through it end first (the console never holds a
  // line long; the deadline only guards against a callback that hangs).
  s.EchoesDone.wait_for(g, std::chrono::seconds(10), [&s] { return s.EchoesRunning == 0; });
}

void TLog::SetSystemSink(TLogLevels levels, TLogSink sink) {
  LogState& s = State();
  std::unique_lock<std::mutex> g(s.Lock);
  s.Sink = sink ? std::make_shared<const TLogSink>(std::move(sink)) : nullptr;
  s.SinkLevels = s.Sink ? (levels & ~LogBit(llNone)) : 0;
  s.EchoesDone.wait_for(g, std::chrono::seconds(10), [&s] { return s.EchoesRunning == 0; });
}

void TLog::Add(TLogLevel level, std::string_view text, const void* instance) {
  LogState& s = State();
  TLogLevels bit = LogBit(level);
  if (((s.Levels.load() | s.EchoLevels.load() | s.SinkLevels.load()) & bit) == 0) return;
  std::string line = TimeStamp(s.Config.HighResolution);
  line += "  ";
  line += LogLevelName(level) + 2;
  line += "  [";
  // Names and texts come from definitions and programs: escaped, a control
  // character in them cannot start what looks like a line of its own.
  line += EscapeControlChars(CurrentThreadTag());
  line += "]  ";
  if (instance) {
    line += ToText(instance);
    line += "  ";
  }
  line += EscapeControlChars(text);
  std::shared_ptr<const std::function<void(const std::string&)>> echo;
  std::shared_ptr<const TLogSink> sink;
  std::string refusal;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    if ((s.Levels.load() & bit) && OpenFile(s, &refusal)) {
      // A line after a boundary of time begins the new file.
      if (s.Schedule.Due() && s.Size > 0) Rotate(s);
    }
    if ((s.Levels.load() & bit) && s.File) {
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), s.File);
      std::fflush(s.File);
      s.Size += line.size();
      line.pop_back();
      if (s.Config.RotateFileCount > 0 && s.Size >= s.Config.RotateSizeKB * 1024) Rotate(s);
    }
    if (((s.EchoLevels.load() & bit) || !refusal.empty()) && s.Echo) {
      echo = s.Echo;
      ++s.EchoesRunning;
    }
    if ((s.SinkLevels.load() & bit) && s.Sink) {
      sink = s.Sink;
      ++s.EchoesRunning;
    }
  }
  if (sink) {
    TOutsideLockEnd end{s};
    try {
      (*sink)(level, EscapeControlChars(text), EscapeControlChars(CurrentThreadTag()), std::string(tSubService.View()));
    } catch (...) {
      // The system's log is a copy: losing a line there must not fail the caller.
    }
  }
  if (!echo) return;
  TOutsideLockEnd end{s};
  // With no file to hold it, the console is where a refused log name is said.
  if (!refusal.empty()) (*echo)(TimeStamp(s.Config.HighResolution) + "  Error  " + refusal);
  if (s.EchoLevels.load() & bit) (*echo)(line);
}

void TLog::SetThreadName(std::string_view name) { tThreadName.Assign(name); }
std::string TLog::ThreadName() { return CurrentThreadTag(); }
void TLog::SetThreadSubService(std::string_view name) { tSubService.Assign(name); }

std::string TLog::FileName() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return LogPathOf(s.Config);
}

std::string TLog::RotateNow() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (!OpenFile(s)) return {};
  const std::string path = s.Path;
  std::error_code ec;
  if (!std::filesystem::exists(Utf8ToPath(path), ec)) {
    // Moved away by an outside rotator: a new file, nothing to move.
    CloseFile(s);
    OpenFile(s);
    return path;
  }
  if (s.Size == 0) return {};
  Rotate(s);
  return path;
}

void TLog::Close() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  CloseFile(s);
}

TLogScope::TLogScope(std::string name, const void* instance) : Name_(std::move(name)), Instance_(instance) {
  TLog::Add(llEnter, Name_, Instance_);
}

TLogScope::~TLogScope() { TLog::Add(llLeave, Name_, Instance_); }

void SetPlatformLogHook(TPlatformLogHook hook) { gPlatformHook = hook; }

void PlatformLog(TLogLevel level, std::string_view text) {
  TPlatformLogHook hook = gPlatformHook.load();
  if (hook)
    hook(level, text);
  else
    TLog::Add(level, text);
}

}  // namespace norv
