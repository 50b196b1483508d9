#include "platform/file_content.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>

#include "platform/files.h"
#include "platform/new_file.h"
#include "base/utf8_path.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

/// A name beside `target` that no other writer picks: random, counter, clock.
fs::path TempNameBeside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string suffix = "." + std::to_string(rd()) + "-" + std::to_string(counter++) + "-" +
                       std::to_string(stamp % 1000000) + ".tmp";
  fs::path temp = target;
  temp += Utf8ToPath(suffix);
  return temp;
}

/// Writes `content` to the new file `path`, giving it `perms` (when known)
/// before any byte is written, so a private file's text is never exposed.
bool WriteAndFlush(const fs::path& path, std::string_view content, const fs::file_status& perms, bool flush) {
  std::FILE* f = CreateNewFile(PathToUtf8(path));
  if (!f) return false;
  std::error_code ec;
  if (fs::exists(perms)) fs::permissions(path, perms.permissions(), ec);
  bool ok = !ec && std::fwrite(content.data(), 1, content.size(), f) == content.size() &&
            (!flush || FlushFileToDisk(f));
  return std::fclose(f) == 0 && ok;
}

}  // namespace

TFileRead ReadFileContent(const std::string& path, std::string& content, std::size_t maxBytes) {
  content.clear();
  TFileOpen opened = TFileOpen::Failed;
  std::FILE* f = OpenRegularFile(path, opened);
  switch (opened) {
    case TFileOpen::Opened:
      break;
    case TFileOpen::Missing:
      return TFileRead::Missing;
    case TFileOpen::NotRegular:
    case TFileOpen::Link:  // not given by OpenRegularFile, which follows links
      return TFileRead::NotRegular;
    case TFileOpen::Failed:
      return TFileRead::Failed;
  }
  // One byte past the bound tells a file that is too large, however it grows.
  char buffer[65536];
  std::size_t n;
  while (content.size() <= maxBytes && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  TFileRead result = std::ferror(f) ? TFileRead::Failed : content.size() > maxBytes ? TFileRead::TooLarge : TFileRead::Read;
  std::fclose(f);
  if (result != TFileRead::Read) content.clear();
  return result;
}

bool WriteFileAtomically(const std::string& path, std::string_view content, bool flushToDisk, TLinkAtName atLink) {
  std::error_code ec;
  fs::path target = Utf8ToPath(path);
  const bool link = fs::is_symlink(target, ec);
  if (link && atLink == TLinkAtName::Follow) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return false;
    target = resolved;
  }
  // The replacement keeps the old file's permissions; a read-only file is
  // not replaced (Windows refuses to rename over one anyway). A link that is
  // replaced lends nothing of its target.
  fs::file_status old = link && atLink == TLinkAtName::Replace ? fs::file_status() : fs::status(target, ec);
  if (fs::exists(old) && (old.permissions() & fs::perms::owner_write) == fs::perms::none) return false;
  fs::path temp = TempNameBeside(target);
  if (WriteAndFlush(temp, content, old, flushToDisk) && ReplaceFileAtomically(PathToUtf8(temp), PathToUtf8(target)))
    return true;
  fs::remove(temp, ec);
  return false;
}

}  // namespace norv
