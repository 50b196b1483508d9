#include "execution/redirect_log.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "execution/exception_name.h"
#include "platform/archive_retention.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "base/log.h"
#include "platform/paths.h"
#include "base/utf8_path.h"
#include "platform/system_info.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

// Output held back before one write; a burst larger than this is written in
// pieces of about this size.
constexpr std::size_t kHoldBytes = 256 * 1024;

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(Utf8ToPath(path), ec);
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(Utf8ToPath(path), ec);
}

bool RenameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(Utf8ToPath(from), Utf8ToPath(to), ec);
  return !ec;
}

// "<name without extension>-locked<attempt><extension>"
std::string LockedSibling(const std::string& fileName, int attempt) {
  std::string ext = ExtractFileExt(fileName);
  std::string stem = fileName.substr(0, fileName.size() - ext.size());
  return stem + "-locked" + std::to_string(attempt) + ext;
}

// Deflates `in` into `out` as a gzip member; false on any failure.
bool DeflateGzip(std::FILE* in, std::FILE* out, std::int64_t mtime) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  gz_header header{};
  header.time = static_cast<uLong>(mtime);
  header.os = 255;
  deflateSetHeader(&zs, &header);
  std::vector<unsigned char> inBuf(1 << 16), outBuf(1 << 16);
  bool ok = true;
  int flush = Z_NO_FLUSH;
  do {
    size_t got = std::fread(inBuf.data(), 1, inBuf.size(), in);
    if (std::ferror(in)) { ok = false; break; }
    flush = std::feof(in) ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = inBuf.data();
    zs.avail_in = static_cast<uInt>(got);
    do {
      zs.next_out = outBuf.data();
      zs.avail_out = static_cast<uInt>(outBuf.size());
      if (deflate(&zs, flush) == Z_STREAM_ERROR) { ok = false; break; }
      size_t have = outBuf.size() - zs.avail_out;
      if (have && std::fwrite(outBuf.data(), 1, have, out) != have) { ok = false; break; }
    } while (zs.avail_out == 0);
  } while (ok && flush != Z_FINISH);
  deflateEnd(&zs);
  return ok;
}

// A link at the output's name is never written through, nor taken for a
// file someone else writes (no "-locked" sibling either): refused, said once.
[[noreturn]] void RefuseLink(const std::string& fileName) {
  TLog::Log(llWarning, "OnRedirect: % is a symbolic link; output is not written through it", fileName);
  throw ESupervisor(Fmt("OpenRedirectFile(%) failed as %", fileName, SharedFileResultText(sfrLink)));
}

}  // namespace

std::unique_ptr<TSharedFile> OpenRedirectFile(const std::string& fileName, std::string& openedName) {
  auto file = std::make_unique<TSharedFile>();
  TSharedFileResult result = file->Open(fileName, false);
  if (result == sfrOpened) {
    openedName = fileName;
    return file;
  }
  if (result == sfrLink) RefuseLink(fileName);
  if (!Exists(fileName)) {
    result = file->Open(fileName, true);
    if (result == sfrOpened) {
      openedName = fileName;
      return file;
    }
    if (result == sfrLink) RefuseLink(fileName);
  } else {
    // Someone else writes the file: retry once after a short pause when it
    // was a lock, then fall back to a "-locked" sibling the admin prepared.
    std::string name = fileName;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      if (result == sfrSharingViolation) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        result = file->Open(name, false);
        if (result == sfrOpened) {
          openedName = name;
          return file;
        }
      }
      name = LockedSibling(fileName, attempt);
      result = file->Open(name, false);
      if (result == sfrOpened) {
        openedName = name;
        return file;
      }
    }
  }
  throw ESupervisor(Fmt("OpenRedirectFile(%) failed as %", fileName, SharedFileResultText(result)));
}

void GzipFile(const std::string& source, const std::string& target) {
  auto mtime = FileWriteTime(source);
  std::FILE* in = FOpenUtf8(source, "rb");
  if (!in) throw ESupervisor(Fmt("GzipFile: cannot read %", source));
  std::string partial = target + ".part";
  RemoveFile(partial);  // what an earlier try left, or a link planted there
  TFileOpen opened = TFileOpen::Failed;
  std::FILE* out = OpenFileForWriting(partial, TWriteMode::Truncate, opened);
  if (!out) {
    std::fclose(in);
    throw ESupervisor(Fmt("GzipFile: cannot write %: it %", partial, FileOpenRefusal(opened)));
  }
  bool ok = DeflateGzip(in, out, mtime ? FileTimeToUnixSeconds(*mtime) : 0);
  std::fclose(in);
  ok = (std::fclose(out) == 0) && ok;
  if (!ok || !RenameFile(partial, target)) {
    RemoveFile(partial);
    throw ESupervisor(Fmt("GzipFile: compressing % into % failed", source, target));
  }
  if (mtime) SetFileWriteTime(target, *mtime);
}

TRedirectLog::TRedirectLog(const std::string& fileName, const TRedirectOptions& options)
    : Options_(options),
      Schedule_(options.RotateEvery, options.WallClock),
      File_(OpenRedirectFile(fileName, FileName_)) {
  // A file last written in an earlier period is rotated at its first output.
  const auto written = FileWriteTime(FileName_);
  Schedule_.Start(written ? FileTimeToUnixSeconds(*written) : 0);
  RemoveExpired();
}

TRedirectLog::~TRedirectLog() {
  Flush();
  std::lock_guard<std::mutex> g(Lock_);
  if (LostBytes_ != 0)
    TLog::Log(llWarning, "OnRedirect: % bytes of output could not be written to %", LostBytes_, FileName_);
}

int TRedirectLog::SeriesLength(std::int32_t rotateFiles) { return rotateFiles <= 1 ? 2 : rotateFiles; }

std::string TRedirectLog::ArchiveName(const std::string& fileName, int number, bool compress) {
  return fileName + "." + std::to_string(number) + (compress ? ".gz" : "");
}

std::string TRedirectLog::RotatingName(const std::string& fileName) { return fileName + ".rotating"; }

std::uint64_t TRedirectLog::Now() const { return Options_.Clock ? Options_.Clock() : GetTickCount64Ms(); }

bool TRedirectLog::WriteRedirected(std::string_view chunk) {
  std::lock_guard<std::mutex> g(Lock_);
  if (Closed_ || (!File_ && !ReopenWhenDue())) {
    LostBytes_ += chunk.size();
    return false;
  }
  try {
    std::uint64_t before = 0;  // what the file holds without this chunk
    if (RedirectedBytes_ == 0) {
      WriteHeld();  // the size before this chunk includes what is held back
      std::int64_t size = File_ ? File_->Size() : 0;
      RedirectedBytes_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
      before = RedirectedBytes_;
    } else {
      before = RedirectedBytes_;
      RedirectedBytes_ += chunk.size();
    }
    if (RotationDue()) {
      // The old file ends at the chunk's last line end, so that no line is
      // split between two files.
      size_t cut = chunk.find_last_of("\r\n");
      if (cut == std::string_view::npos) return Rotate({}, chunk);
      return Rotate(chunk.substr(0, cut + 1), chunk.substr(cut + 1));
    }
    // Output that comes after the boundary belongs to the new period; a file
    // that holds nothing yet (just rotated by size) makes no empty archive.
    if (Schedule_.Due() && before > 0) return Rotate({}, chunk);
    Hold(chunk);
  } catch (const std::exception& e) {
    WritingFailed(ExceptionName(e), Held_.size() + chunk.size());
  }
  return false;
}

void TRedirectLog::Flush() {
  std::lock_guard<std::mutex> g(Lock_);
  if (File_) WriteHeld();
  LostBytes_ += Held_.size();
  Held_.clear();
}

bool TRedirectLog::RotationDue() {
  if (Options_.RotateFiles == 0 || RedirectedBytes_ <= static_cast<std::uint64_t>(Options_.RotateBytes)) return false;
  return RotationRetryTick_ == 0 || RedirectedBytes_ >= RotationRetryBytes_ || Now() >= RotationRetryTick_;
}

void TRedirectLog::Hold(std::string_view bytes) {
  if (!File_) {
    LostBytes_ += bytes.size();
    return;
  }
  Held_.append(bytes);
  if (Held_.size() >= kHoldBytes) WriteHeld();
}

void TRedirectLog::WriteHeld() {
  if (Held_.empty() || !File_) return;
  if (!File_->Write(Held_)) {
    WritingFailed("a failed write", Held_.size());
    return;
  }
  Held_.clear();
  if (Failing_) {
    TLog::Log(llWarning, "OnRedirect: writing to % again; % bytes of output could not be written", FileName_,
              LostBytes_);
    Failing_ = false;
    LostBytes_ = 0;
  }
}

void TRedirectLog::WritingFailed(const std::string& reason, std::uint64_t lostBytes) {
  // Logged once: until a write succeeds again, further failures and the
  // output in between are only counted, and the pause before the next
  // reopening grows.
  if (!Failing_) {
    TLog::Log(llWarning, "OnRedirect: writing to % stopped after %; it is reopened at a later output", FileName_,
              reason);
    ReopenPauseMs_ = ReopenFirstPauseMs;
  } else {
    ReopenPauseMs_ = std::min(ReopenPauseMs_ * 2, ReopenMaxPauseMs);
  }
  Failing_ = true;
  File_.reset();
  Held_.clear();
  LostBytes_ += lostBytes;
  ReopenTick_ = Now() + ReopenPauseMs_;
}

bool TRedirectLog::ReopenWhenDue() {
  if (Now() < ReopenTick_) return false;
  try {
    OpenAgain(FileName_);
  } catch (const std::exception&) {
    ReopenPauseMs_ = std::min(ReopenPauseMs_ * 2, ReopenMaxPauseMs);
    ReopenTick_ = Now() + ReopenPauseMs_;
    return false;
  }
  RedirectedBytes_ = 0;  // counted again from the file's size
  return true;
}

void TRedirectLog::OpenAgain(const std::string& fileName) {
  std::string opened;
  File_ = OpenRedirectFile(fileName, opened);
  FileName_ = opened;
}

TRedirectLog::TRotateNow TRedirectLog::RotateNow(std::string* fileName) {
  std::lock_guard<std::mutex> g(Lock_);
  if (fileName) *fileName = FileName_;
  if (Closed_ || (!File_ && !ReopenWhenDue())) return TRotateNow::NotOpen;
  WriteHeld();
  if (!File_) return TRotateNow::Failed;
  if (!Exists(FileName_)) {
    TLog::Log(llInfo, "OnRedirect: % was moved away; opened anew", FileName_);
    File_.reset();
    try {
      OpenAgain(FileName_);
    } catch (const std::exception& e) {
      WritingFailed(ExceptionName(e), 0);
      return TRotateNow::Failed;
    }
    RedirectedBytes_ = 0;
    return TRotateNow::Reopened;
  }
  if (File_->Size() <= 0) return TRotateNow::Empty;
  TLog::Log(llInfo, "OnRedirect: % rotated on demand", FileName_);
  try {
    if (!RotateRedirectLog()) return TRotateNow::Failed;
  } catch (const std::exception& e) {
    WritingFailed(ExceptionName(e), 0);
    return TRotateNow::Failed;
  }
  RedirectedBytes_ = 0;
  return TRotateNow::Rotated;
}

void TRedirectLog::Close() {
  Flush();
  std::lock_guard<std::mutex> g(Lock_);
  Closed_ = true;
  File_.reset();
}

int TRedirectLog::SeriesCount() const {
  // RotateFiles 0 (rotation by time or on demand only): no count limit.
  return Options_.RotateFiles == 0 ? 0 : SeriesLength(Options_.RotateFiles);
}

void TRedirectLog::RemoveExpired() {
  if (Options_.KeepDays <= 0) return;
  const std::string f = FileName_;
  const bool compress = Options_.Compress;
  const TArchiveNames names = [&f, compress](int number) {
    std::vector<std::string> spellings{ArchiveName(f, number, false)};
    if (compress) spellings.push_back(ArchiveName(f, number, true));
    return spellings;
  };
  const std::int64_t now = Schedule_.Clock().Now();
  for (const std::string& name : RemoveExpiredArchives(f, names, Options_.KeepDays, now))
    TLog::Log(llInfo, "OnRedirect: % removed, older than % days", name, Options_.KeepDays);
}

bool TRedirectLog::Rotate(std::string_view head, std::string_view rest) {
  TLog::Log(llDebug, "OnRedirect: % file rotation after % bytes", FileName_, RedirectedBytes_);
  Held_.append(head);
  WriteHeld();
  if (!File_) {
    LostBytes_ += rest.size();
    return false;
  }
  bool rotated;
  try {
    rotated = RotateRedirectLog();
  } catch (const std::exception& e) {
    WritingFailed(ExceptionName(e), rest.size());  // no file to go on with
    return false;
  }
  if (rotated) RedirectedBytes_ = rest.size();
  Hold(rest);
  return rotated;
}

bool TRedirectLog::RotateRedirectLog() {
  const std::string f = FileName_;
  int n = SeriesCount();
  if (n == 0) {
    // No count limit: the series shifts up to its last archive.
    const bool compress = Options_.Compress;
    n = LastArchiveNumber([&f, compress](int number) {
          return std::vector<std::string>{ArchiveName(f, number, false), ArchiveName(f, number, compress)};
        }) + 2;
  }
  const std::string moving = RotatingName(f);
  File_.reset();
  // The file is moved aside before the series shifts: a file that cannot be
  // moved (a viewer holds it, the name is taken) leaves every archive as it
  // was, and nothing is compressed.
  RemoveFile(moving);
  if (!RenameFile(f, moving)) {
    TLog::Log(llWarning, "OnRedirect: cannot move % for rotation; next try after % more bytes or a minute", f,
              Options_.RotateBytes);
    RotationRetryBytes_ = RedirectedBytes_ + static_cast<std::uint64_t>(Options_.RotateBytes);
    RotationRetryTick_ = std::max<std::uint64_t>(Now() + RotationRetryMs, 1);
    OpenAgain(f);
    return false;
  }
  RotationRetryTick_ = 0;
  RemoveFile(ArchiveName(f, n - 1, Options_.Compress));
  for (int i = n - 2; i >= 1; --i)
    RenameFile(ArchiveName(f, i, Options_.Compress), ArchiveName(f, i + 1, Options_.Compress));
  if (Options_.Compress) {
    try {
      GzipFile(moving, ArchiveName(f, 1, true));
      RemoveFile(moving);
    } catch (const std::exception&) {
      // Keep the output rather than lose it: an archive left uncompressed.
      TLog::Log(llWarning, "OnRedirect: compressing % failed; kept as %", f, ArchiveName(f, 1, false));
      RenameFile(moving, ArchiveName(f, 1, false));
    }
  } else if (!RenameFile(moving, ArchiveName(f, 1, false))) {
    TLog::Log(llWarning, "OnRedirect: cannot rename % for rotation; kept as %", f, moving);
  }
  OpenAgain(f);
  RemoveExpired();
  return true;
}

}  // namespace norv
