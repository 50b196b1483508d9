#include "execution/text_file_append.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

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

void MoveAsideWhenFull(const std::string& path, std::uint64_t adding, std::uint64_t maxBytes) {
  std::error_code ec;
  const std::filesystem::path file = Utf8ToPath(path);
  std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size + adding <= maxBytes) return;
  // Removed first: a rename onto an existing file fails on some systems.
  const std::filesystem::path aside = Utf8ToPath(path + ".bak");
  std::filesystem::remove(aside, ec);
  std::filesystem::rename(file, aside, ec);
}

}  // namespace

bool AppendToTextFile(const std::string& path, std::string_view text, std::uint64_t maxBytes, std::time_t now) {
  static std::mutex lock;
  std::string line = TimeStamp(now);
  line.append(text);
  line += "\r\n";
  std::lock_guard<std::mutex> g(lock);
  MoveAsideWhenFull(path, line.size(), maxBytes);
  std::FILE* file = FOpenUtf8(path, "ab");
  if (!file) return false;
  bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  written = std::fclose(file) == 0 && written;
  return written;
}

}  // namespace norv
