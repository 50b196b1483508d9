// A mark that a process is alive and at work: an exclusive lock on a file,
// held as long as the object lives and dropped by the system however the
// process ends (a crash included), so that no stale mark is ever left.
// Another process tests it without waiting. Linux: flock; Windows: a byte
// range locked with LockFileEx. The file itself is never written.
//
// Thread contract: one object is used by one thread at a time; ProbeFileLock
// may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace norv {

class TFileLock {
 public:
  TFileLock() = default;
  /// Drops the lock.
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  /// Creates `path` (UTF-8) when missing and takes the lock, trying again for
  /// about a second while another process only tests it. False when another
  /// holds it or the file cannot be opened; ErrorCode() then says why.
  bool Hold(const std::string& path);
  bool Held() const { return Handle_ != -1; }
  /// Drops the lock; harmless when not held.
  void Release();
  /// The system error of the last failed Hold (0 when another holds it).
  int ErrorCode() const { return ErrorCode_; }

 private:
  std::intptr_t Handle_ = -1;  // HANDLE or file descriptor; -1 when not held
  int ErrorCode_ = 0;
};

/// What testing a lock found.
enum class TLockProbe : std::uint8_t {
  Held,     ///< a process holds it
  Free,     ///< the file is there and nobody holds it
  Missing,  ///< no such file
  Unknown,  ///< it cannot be opened (no right to read it...)
};

/// Tests the lock on `path` without waiting and without keeping it.
TLockProbe ProbeFileLock(const std::string& path);

}  // namespace norv
