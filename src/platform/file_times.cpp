/*
 * Reads and sets a file's last write time by UTF-8 name, reporting failure as nullopt or false
 * instead of throwing, and converts file times to Unix seconds.
 */
#include "platform/file_times.h"

#include <chrono>

#include "base/utf8_path.h"

namespace norv {

std::optional<std::filesystem::file_time_type> FileWriteTime(const std::string& path) {
  std::error_code error;
  auto time = std::filesystem::last_write_time(Utf8ToPath(path), error);
  if (error) return std::nullopt;
  return time;
}

bool SetFileWriteTime(const std::string& path, std::filesystem::file_time_type time) {
  std::error_code error;
  std::filesystem::last_write_time(Utf8ToPath(path), time, error);
  return !error;
}

std::int64_t FileTimeToUnixSeconds(std::filesystem::file_time_type time) {
  auto system = std::chrono::file_clock::to_sys(time);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
  // Times before the Unix epoch clamp to 0, so they count as the oldest possible.
  return seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
}

}  // namespace norv
