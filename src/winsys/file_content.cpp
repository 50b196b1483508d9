/*
 * Reads a whole file, or writes one by going through a temporary file in the same directory. The
 * content is flushed to disk and then renamed over the target, so readers see either the old
 * content or the new, whole.
 */
#include "winsys/file_content.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>

#include "winsys/files.h"
#include "winsys/utf8_path.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

/// A name beside `target` that no other writer picks: random, counter, clock.
fs::path TempNameBeside(const fs::path& target) {
  // Shared across threads, so two writes from this process in the same instant still get different
  // names.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string suffix = "." + std::to_string(rd()) + "-" + std::to_string(counter++) + "-" +
                       std::to_string(stamp % 1000000) + ".tmp";
  fs::path temp = target;
  temp += Utf8ToPath(suffix);
  return temp;
}

bool WriteAndFlush(const fs::path& path, std::string_view content) {
  std::FILE* f = FOpenUtf8(PathToUtf8(path), "wb");
  if (!f) return false;
  // Succeeds only if every byte was written and flushed.
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size() && FlushFileToDisk(f);
  // The file is always closed, and a failed close also fails the write.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool ReadFileContent(const std::string& path, std::string& content) {
  content.clear();
  std::FILE* f = FOpenUtf8(path, "rb");
  if (!f) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  // After a read error the content is emptied, so the caller never sees part of a file.
  if (!ok) content.clear();
  return ok;
}

bool WriteFileAtomically(const std::string& path, std::string_view content) {
  std::error_code ec;
  fs::path target = Utf8ToPath(path);
  // A symlink is resolved so that the rename replaces the file it points to, not the link. The
  // temporary file then sits beside the real file.
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return false;
    target = resolved;
  }
  fs::path temp = TempNameBeside(target);
  if (WriteAndFlush(temp, content)) {
    fs::rename(temp, target, ec);
    if (!ec) return true;
  }
  // Reached on any failure: the temporary file is removed, and an error from the removal is
  // ignored.
  fs::remove(temp, ec);
  return false;
}

}  // namespace norv
