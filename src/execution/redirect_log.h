// TRedirectLog: the file that receives a sub-service's console output, kept
// below a size limit by rotation into a numbered series of archives
// (F.1 newest ... F.(N-1) oldest, each ".gz" when compressed).
//
// Thread contract: owned and used by one keep-alive runner thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shared_file.h"

namespace norv {

struct TRedirectOptions {
  std::int32_t RotateFiles = 0;           ///< files in the series, current included; 0: no rotation
  std::int64_t RotateBytes = 104857600;   ///< size that triggers a rotation (strictly greater)
  bool Compress = false;                  ///< archives are gzip files
};

class TRedirectLog {
 public:
  /// Opens `fileName` by the sharing rules (the existing file, else a new one,
  /// else an existing "-locked" sibling), positioned at its end. Raises
  /// ESupervisor when nothing could be opened.
  TRedirectLog(const std::string& fileName, const TRedirectOptions& options);
  ~TRedirectLog();
  TRedirectLog(const TRedirectLog&) = delete;
  TRedirectLog& operator=(const TRedirectLog&) = delete;

  /// Appends one chunk of output, rotating the series when the file grows
  /// past the limit. Returns true when a rotation happened. Any failure while
  /// writing or rotating is logged and ends writing for good (IsOpen() false).
  /// The chunks of one burst of output are held back and written together:
  /// at the next Flush, before a rotation, or once a good amount is held.
  bool WriteRedirected(std::string_view chunk);
  /// Writes what is held back (call it when no more output waits, and before
  /// the program's launch returns). Also done on destruction.
  void Flush();

  /// The name actually open (may be a "-locked" sibling).
  const std::string& FileName() const { return FileName_; }
  bool IsOpen() const { return File_ != nullptr; }
  /// Bytes the current file holds as counted; 0 means not yet counted.
  std::uint64_t RedirectedBytes() const { return RedirectedBytes_; }

  /// Name of archive `number` of the series of `fileName`.
  static std::string ArchiveName(const std::string& fileName, int number, bool compress);
  /// The number of files the series really holds: a value of 1 or less
  /// (there would be no room for an archive) counts as 2.
  static int SeriesLength(std::int32_t rotateFiles);

 private:
  void RotateRedirectLog();
  void Rotate(std::string_view chunk);
  void Hold(std::string_view bytes);
  /// Writes what is held back into the open file.
  void WriteHeld();

  std::string FileName_;
  TRedirectOptions Options_;
  std::unique_ptr<TSharedFile> File_;
  std::uint64_t RedirectedBytes_ = 0;
  std::string Held_;  ///< output counted but not yet written, in order
};

/// Opens `fileName` for appending by the sharing rules; raises ESupervisor.
/// `openedName` receives the name actually opened.
std::unique_ptr<TSharedFile> OpenRedirectFile(const std::string& fileName, std::string& openedName);

/// Compresses `source` into `target` as gzip, deflate level 1, carrying the
/// source's last-write time. Raises ESupervisor on failure; a partial target
/// is never left behind.
void GzipFile(const std::string& source, const std::string& target);

}  // namespace norv
