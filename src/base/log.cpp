#include "base/log.h"

#include "platform/files.h"
#include "platform/local_time.h"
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
  int EchoesRunning = 0;              // lines being echoed outside the lock
  std::condition_variable EchoesDone;  // EchoesRunning went down to 0
  std::FILE* File = nullptr;
  std::uint64_t Size = 0;
  std::string Path;
  std::string RefusedPath;  // a log name last refused (a link...), said once
};

LogState& State() {
  static LogState* state = new LogState;  // never destroyed: threads may log during exit
  return *state;
}

thread_local std::string tThreadName;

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
  if (!tThreadName.empty()) return tThreadName;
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
  std::fseek(s.File, 0, SEEK_END);
  long pos = std::ftell(s.File);
  s.Size = pos > 0 ? static_cast<std::uint64_t>(pos) : 0;
  return true;
}

// Caller holds the lock: file.log -> file.1.log -> ... -> file.N.log.
void Rotate(LogState& s) {
  CloseFile(s);
  namespace fs = std::filesystem;
  std::error_code ec;
  int count = s.Config.RotateFileCount;
  fs::remove(Utf8ToPath(RotatedName(s.Path, count)), ec);
  for (int i = count - 1; i >= 1; --i)
    fs::rename(Utf8ToPath(RotatedName(s.Path, i)), Utf8ToPath(RotatedName(s.Path, i + 1)), ec);
  fs::rename(Utf8ToPath(s.Path), Utf8ToPath(RotatedName(s.Path, 1)), ec);
  OpenFile(s);
}

}  // namespace

const char* LogLevelName(TLogLevel level) {
  return level < LogLevelCount ? kLevelNames[level] : "llNone";
}

void TLog::Configure(const TLogConfig& config) {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  CloseFile(s);
  s.RefusedPath.clear();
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
  return ((s.Levels.load(std::memory_order_relaxed) | s.EchoLevels.load(std::memory_order_relaxed)) &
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

void TLog::Add(TLogLevel level, std::string_view text, const void* instance) {
  LogState& s = State();
  TLogLevels bit = LogBit(level);
  if (((s.Levels.load() | s.EchoLevels.load()) & bit) == 0) return;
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
  std::string refusal;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    if ((s.Levels.load() & bit) && OpenFile(s, &refusal)) {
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
  }
  if (!echo) return;
  struct TEchoEnd {
    LogState& S;
    ~TEchoEnd() {
      std::lock_guard<std::mutex> g(S.Lock);
      if (--S.EchoesRunning == 0) S.EchoesDone.notify_all();
    }
  } end{s};
  // With no file to hold it, the console is where a refused log name is said.
  if (!refusal.empty()) (*echo)(TimeStamp(s.Config.HighResolution) + "  Error  " + refusal);
  if (s.EchoLevels.load() & bit) (*echo)(line);
}

void TLog::SetThreadName(std::string_view name) { tThreadName = std::string(name); }
std::string TLog::ThreadName() { return CurrentThreadTag(); }

std::string TLog::FileName() {
  LogState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return LogPathOf(s.Config);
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
