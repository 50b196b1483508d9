/*
 * Deletes aged archives of a rotated file series. The names function gives each spelling of
 * archive n; LastArchiveNumber probes upward for the series end, and RemoveExpiredArchives walks 1
 * to that end, removing old regular files beside the current file.
 */
#include "platform/archive_retention.h"

#include <filesystem>

#include "base/utf8_path.h"
#include "platform/file_times.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDaySeconds = 24 * 3600;
// A series is never probed further than this (a folder full of numbers).
constexpr int kMaxProbed = 100000;

// symlink_status does not follow links, so a dangling link still counts as existing.
bool AnyExists(const std::vector<std::string>& spellings) {
  std::error_code ec;
  for (const std::string& name : spellings)
    if (fs::exists(fs::symlink_status(Utf8ToPath(name), ec))) return true;
  return false;
}

// Ours to remove: a plain file in the same folder as the current file.
bool Removable(const fs::path& current, const fs::path& archive) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(archive, ec))) return false;
  return archive.parent_path().lexically_normal() == current.parent_path().lexically_normal();
}

}  // namespace

int LastArchiveNumber(const TArchiveNames& names) {
  int last = 0;
  while (last < kMaxProbed && AnyExists(names(last + 1))) ++last;
  return last;
}

std::vector<std::string> RemoveExpiredArchives(const std::string& currentFile, const TArchiveNames& names,
                                               std::int32_t keepDays, std::int64_t now, int maxNumber) {
  std::vector<std::string> removed;
  if (keepDays <= 0) return removed;
  // With keepDays 7 and now 1000000, oldest is 395200; only files written before it go.
  const std::int64_t oldest = now - std::int64_t(keepDays) * kDaySeconds;
  const fs::path current = Utf8ToPath(currentFile);
  const int last = maxNumber > 0 ? maxNumber : LastArchiveNumber(names);
  for (int number = 1; number <= last; ++number) {
    for (const std::string& name : names(number)) {
      const fs::path archive = Utf8ToPath(name);
      if (!Removable(current, archive)) continue;
      const auto written = FileWriteTime(name);
      // A file whose write time cannot be read is kept.
      if (!written || FileTimeToUnixSeconds(*written) >= oldest) continue;
      std::error_code ec;
      if (fs::remove(archive, ec)) removed.push_back(name);
    }
  }
  return removed;
}

}  // namespace norv
