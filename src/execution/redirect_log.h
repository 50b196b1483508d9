// TRedirectLog: the file that receives a sub-service's console output, kept
// below a size limit by rotation into a numbered series of archives
// (F.1 newest ... F.(N-1) oldest, each ".gz" when compressed), and also at
// the boundaries of a period in local time (hourly, daily...), or on demand.
// Archives older than a number of days are removed at each rotation.
//
// Thread contract: written by one keep-alive runner thread; RotateNow may be
// called from any other thread. A lock of its own serialises them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/rotation_schedule.h"
#include "platform/shared_file.h"

namespace norv {

struct TRedirectOptions {
  std::int32_t RotateFiles = 0;           ///< files in the series, current included; 0: no rotation by size, no count limit
  std::int64_t RotateBytes = 104857600;   ///< size that triggers a rotation (strictly greater)
  bool Compress = false;                  ///< archives are gzip files
  /// Monotonic milliseconds for the retry pauses; null: GetTickCount64Ms.
  std::uint64_t (*Clock)() = nullptr;
  /// Rotation at the boundaries of this period as well (whichever comes
  /// first, size or time); with RotateFiles 0 the series then has no count
  /// limit.
  TRotationPeriod RotateEvery{};
  /// Archives last written more than this many days ago are removed at each
  /// rotation; 0: kept whatever their age.
  std::int32_t KeepDays = 0;
  /// The wall clock of RotateEvery and KeepDays; null: the system's.
  const TWallClock* WallClock = nullptr;
};

/// After a rotation that could not move the file, the next try waits until the
/// file has grown by another RotateBytes or this long has passed.
constexpr std::uint64_t RotationRetryMs = 60000;
/// After a failed write, the file is reopened at the next output once this
/// pause has passed; it doubles at each failed reopening up to the maximum.
constexpr std::uint64_t ReopenFirstPauseMs = 1000;
constexpr std::uint64_t ReopenMaxPauseMs = 60000;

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
  /// past the limit. Returns true when a rotation was made. A rotation that
  /// cannot move the file leaves the output in it and is tried again later
  /// (RotationRetryMs). A failed write or reopening closes the file: output
  /// is dropped and counted until it is reopened at a later chunk, after a
  /// growing pause; each failure is logged once, with the bytes lost.
  /// The chunks of one burst of output are held back and written together:
  /// at the next Flush, before a rotation, or once a good amount is held.
  bool WriteRedirected(std::string_view chunk);
  /// Writes what is held back (call it when no more output waits, and before
  /// the program's launch returns). Also done on destruction.
  void Flush();

  enum class TRotateNow { Rotated, Reopened, Empty, NotOpen, Failed };
  /// Rotates at once, whatever the size (an empty file is left as it is).
  /// A file moved away by someone else (an outside rotator) is only closed
  /// and opened anew: Reopened. `fileName` receives the file's name. Callable
  /// from any thread.
  TRotateNow RotateNow(std::string* fileName = nullptr);
  /// Flushes and closes the file for good: later output is dropped, RotateNow
  /// answers NotOpen. Callable from any thread.
  void Close();

  /// The name actually open (may be a "-locked" sibling); the writing thread's.
  const std::string& FileName() const { return FileName_; }
  /// False while writing has failed and the file waits to be reopened.
  bool IsOpen() const { return File_ != nullptr; }
  /// Bytes dropped since writing failed, until a write succeeds again.
  std::uint64_t LostBytes() const { return LostBytes_; }
  /// Bytes the current file holds as counted; 0 means not yet counted.
  std::uint64_t RedirectedBytes() const { return RedirectedBytes_; }

  /// Name of archive `number` of the series of `fileName`.
  static std::string ArchiveName(const std::string& fileName, int number, bool compress);
  /// Where the file is moved first at a rotation, so that a file that cannot
  /// be moved leaves the series untouched.
  static std::string RotatingName(const std::string& fileName);
  /// The number of files the series really holds: a value of 1 or less
  /// (there would be no room for an archive) counts as 2.
  static int SeriesLength(std::int32_t rotateFiles);

 private:
  /// Moves the current file into the series and opens a new one; false when
  /// the file could not be moved (it is then reopened to go on).
  bool RotateRedirectLog();
  /// `head` goes to the old file, `rest` to the new one.
  bool Rotate(std::string_view head, std::string_view rest);
  /// Archives past the age limit go.
  void RemoveExpired();
  /// Files the series holds, current included; 0: no count limit.
  int SeriesCount() const;
  /// A rotation is due by size and no failed one asks to wait.
  bool RotationDue();
  void Hold(std::string_view bytes);
  /// Writes what is held back into the open file; a failure closes it.
  void WriteHeld();
  void OpenAgain(const std::string& fileName);
  /// Writing failed (`reason`): close, count `lostBytes`, and reopen later.
  void WritingFailed(const std::string& reason, std::uint64_t lostBytes);
  /// Reopens the file when writing has failed and the pause is over.
  bool ReopenWhenDue();
  std::uint64_t Now() const;

  std::mutex Lock_;  ///< everything below
  bool Closed_ = false;
  std::string FileName_;
  TRedirectOptions Options_;
  TRotationSchedule Schedule_;
  std::unique_ptr<TSharedFile> File_;
  std::uint64_t RedirectedBytes_ = 0;
  std::string Held_;  ///< output counted but not yet written, in order
  // After a rotation that could not move the file: the next try is at this
  // count or this tick, whichever comes first (tick 0: no failed rotation).
  std::uint64_t RotationRetryBytes_ = 0;
  std::uint64_t RotationRetryTick_ = 0;
  // After a failed write: the reopening is due at ReopenTick_; Failing_
  // until a write succeeds again.
  bool Failing_ = false;
  std::uint64_t LostBytes_ = 0;
  std::uint64_t ReopenTick_ = 0;
  std::uint64_t ReopenPauseMs_ = ReopenFirstPauseMs;
};

/// Opens `fileName` for appending by the sharing rules; raises ESupervisor.
/// `openedName` receives the name actually opened.
std::unique_ptr<TSharedFile> OpenRedirectFile(const std::string& fileName, std::string& openedName);

/// Compresses `source` into `target` as gzip, deflate level 1, carrying the
/// source's last-write time. Raises ESupervisor on failure; a partial target
/// is never left behind.
void GzipFile(const std::string& source, const std::string& target);

}  // namespace norv
