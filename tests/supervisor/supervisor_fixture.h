// Test support for the supervisor: a supervisor whose start and stop steps
// are counted instead of run, in a scratch work folder, and small writers of
// settings and definition files.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_capture.h"
#include "common/test_support.h"
#include "supervisor/supervisor.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "platform/paths.h"

namespace norv::test {

/// `text` as a JSON string literal, quotes included.
inline std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

/// A supervisor working in `work`: settings in work/services/test.settings
/// (written from `settingsJson` when it is not empty; logging is switched off
/// there unless the text sets Log itself), definitions read from work/defs/.
class TTestSupervisor : public TSupervisor {
 public:
  static std::string SettingsFolder(const TTempFolder& work) { return work.Path() + "services" + PathDelimiter(); }
  static std::string DefsFolder(const TTempFolder& work) { return work.Path() + "defs" + PathDelimiter(); }

  /// Writes the settings file, then constructs: the file must exist before
  /// the daemon part reads it.
  static std::string Prepare(const TTempFolder& work, std::string_view extraKeys) {
    std::string json = "{\n  \"Log\": [],\n  \"Folder\": " + JsonString(DefsFolder(work));
    if (!extraKeys.empty()) json += ",\n  " + std::string(extraKeys);
    json += "\n}\n";
    WriteFile(SettingsFolder(work) + "test.settings", json);
    return work.Path();
  }

  explicit TTestSupervisor(const TTempFolder& work, std::string_view extraKeys = {},
                           TSettingsFileOptions options = SfoBit(sfoSaveDisabled),
                           TSubServiceClass serviceClass = nullptr)
      : TSupervisor(std::move(serviceClass), "test", Prepare(work, extraKeys), SettingsFolder(work), work.Path(),
                    ".settings", "test", options) {}

  std::atomic<int> Prepared{0}, ServicesStarted{0}, WatchStarted{0}, WatchStopped{0}, ServicesStopped{0},
      StateWrites{0};

 protected:
  void PrepareStateFile() override { ++Prepared; }
  void StartServices() override { ++ServicesStarted; }
  void StartWatching() override { ++WatchStarted; }
  void StopWatching() override { ++WatchStopped; }
  void StopServices() override { ++ServicesStopped; }
  void WriteStateFiles() override { ++StateWrites; }
};

/// Writes a definition file into the definitions folder of `work`.
inline std::string WriteDefinition(const TTempFolder& work, std::string_view fileName, std::string_view content) {
  std::string path = TTestSupervisor::DefsFolder(work) + std::string(fileName);
  WriteFile(path, content);
  return path;
}

/// A JSON definition with a name and a level, plus `extra` members.
inline std::string Definition(std::string_view name, int level, std::string_view extra = {}) {
  std::string json = "{ \"Name\": " + JsonString(name) + ", \"Level\": " + std::to_string(level);
  if (!extra.empty()) json += ", " + std::string(extra);
  return json + " }";
}

/// The message of the ESupervisor that `f` raises, or "" when it raises none.
template <typename F>
std::string SupervisorError(F&& f) {
  try {
    f();
  } catch (const ESupervisor& e) {
    return e.what();
  }
  return {};
}


}  // namespace norv::test
