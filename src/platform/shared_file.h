// A file written by one owner and readable by anyone: the redirected console
// output of a sub-service. While it is open, other processes (and other opens
// in this process) may read it but not open it for writing: on Windows by
// the share mode, on Linux by an exclusive advisory lock (flock), which every
// other TSharedFile honours.
//
// Thread contract: one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norv {

/// Outcome of TSharedFile::Open.
enum TSharedFileResult : std::uint8_t {
  sfrOpened,            ///< open for appending
  sfrSharingViolation,  ///< someone else has it open for writing (the lock is held)
  sfrNotFound,          ///< no such file (and it was not to be created), or no such folder
  sfrFailed,            ///< any other error (access denied, a folder, ...)
  sfrLink,              ///< the name is a symbolic link (Windows: a reparse point), never followed
};

/// "Opened", "SharingViolation", "NotFound", "Failed", "Link".
const char* SharedFileResultText(TSharedFileResult result);

class TSharedFile {
 public:
  TSharedFile() = default;
  /// Closes the file.
  ~TSharedFile();
  TSharedFile(const TSharedFile&) = delete;
  TSharedFile& operator=(const TSharedFile&) = delete;

  /// Opens `path` (UTF-8) for appending, creating it when missing and
  /// `createIfMissing` is set. A symbolic link at `path` is refused (sfrLink)
  /// rather than written through; the file is not inheritable. A file already open in this object is closed
  /// first. On failure the object stays closed and ErrorCode() holds the
  /// system's error number (GetLastError / errno).
  TSharedFileResult Open(const std::string& path, bool createIfMissing);
  bool IsOpen() const;
  /// Appends all of `data` at the end of the file. False on a failed or
  /// short write, or when not open; callers that only log may ignore it.
  bool Write(std::string_view data);
  /// The file's current size in bytes; -1 when not open or on error.
  std::int64_t Size() const;
  /// Closes the file (and releases the lock); harmless when already closed.
  void Close();
  /// The system error of the last failed Open.
  int ErrorCode() const { return ErrorCode_; }

 private:
  std::intptr_t Handle_ = -1;  // HANDLE or file descriptor; -1 when closed
  int ErrorCode_ = 0;
};

}  // namespace norv
