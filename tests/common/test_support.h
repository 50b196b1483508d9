// Shared helpers for the tests: scratch folders and small file utilities.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norv::test {

/// A fresh, empty folder under the system's temporary folder, removed with
/// everything in it when the object goes away. Path() ends with a delimiter.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return Path_; }
  /// Path() + name.
  std::string File(std::string_view name) const;

 private:
  std::string Path_;
};

/// Writes `content` to `path` byte for byte, creating parent folders; the
/// file and the folders it creates are not writable by group or others.
void WriteFile(const std::string& path, std::string_view content);
/// Takes the group's and others' write rights from `path` (a supervisor
/// running as root refuses configuration others may write).
void NoWriteByOthers(const std::filesystem::path& path);
/// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

/// Full path of the helper program `name` (tests/helpers), built beside the
/// running test executable and with its extension.
std::string HelperProgram(std::string_view name);

/// While it lives, our child program (norvchild) is the helper that sends
/// console events to programs with a console of their own.
struct TConsoleEventHelper {
  TConsoleEventHelper();
  ~TConsoleEventHelper();
  TConsoleEventHelper(const TConsoleEventHelper&) = delete;
  TConsoleEventHelper& operator=(const TConsoleEventHelper&) = delete;
};

}  // namespace norv::test
