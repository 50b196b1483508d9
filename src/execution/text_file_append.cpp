#include "execution/text_file_append.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace norv {

namespace {

std::string TimeStamp(std::time_t now) {
  std::tm t = LocalTime(now);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// One lock per file name, made on first use and kept: the names are the
// targets of the definitions, a small set.
std::shared_ptr<std::mutex> LockOf(const std::string& path) {
  static std::mutex mapLock;
  static auto* locks = new std::map<std::string, std::shared_ptr<std::mutex>>;  // never destroyed: used at exit
  std::lock_guard<std::mutex> g(mapLock);
  std::shared_ptr<std::mutex>& lock = (*locks)[path];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

void MoveAsideWhenFull(const std::string& path, std::uint64_t adding, std::uint64_t maxBytes) {
  std::error_code ec;
  const std::filesystem::path file = Utf8ToPath(path);
  // Only a regular file is measured: the size of what a link names is not ours.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return;
  std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size + adding <= maxBytes) return;
  // Removed first: a rename onto an existing file fails on some systems.
  const std::filesystem::path aside = Utf8ToPath(path + ".bak");
  std::filesystem::remove(aside, ec);
  std::filesystem::rename(file, aside, ec);
}

}  // namespace

bool AppendToTextFile(const std::string& path, std::string_view text, std::uint64_t maxBytes, std::time_t now,
                      std::string* reason) {
  std::string line = TimeStamp(now);
  line.append(text);
  line += TextFileLineEnd();
  std::shared_ptr<std::mutex> lock = LockOf(path);
  std::lock_guard<std::mutex> g(*lock);
  MoveAsideWhenFull(path, line.size(), maxBytes);
  TFileOpen opened = TFileOpen::Failed;
  std::FILE* file = OpenFileForWriting(path, TWriteMode::Append, opened);
  if (!file) {
    std::string why = Fmt("% %", path, FileOpenRefusal(opened));
    if (reason)
      *reason = std::move(why);
    else if (opened == TFileOpen::Link || opened == TFileOpen::NotRegular)
      TLog::Log(llWarning, "Text file notification: %; nothing is written to it", why);
    return false;
  }
  bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  written = std::fclose(file) == 0 && written;
  if (!written && reason) *reason = Fmt("writing to % failed", path);
  return written;
}

}  // namespace norv
