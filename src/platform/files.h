// File helpers with UTF-8 names on both targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace norv {

/// std::fopen with a UTF-8 file name (wide names on Windows). The file is
/// never inherited by a program launched meanwhile (Linux: O_CLOEXEC;
/// Windows: a non-inheritable handle).
std::FILE* FOpenUtf8(const std::string& path, const char* mode);

/// What OpenRegularFile or OpenFileForWriting found at a path.
enum class TFileOpen : std::uint8_t {
  Opened,      ///< a regular file, open
  Missing,     ///< nothing at that path (or a missing folder on the way)
  NotRegular,  ///< a folder, a named pipe, a device, a socket...
  Failed,      ///< a regular file that cannot be opened (access denied...)
  Link,        ///< a symbolic link (Windows: any reparse point), not followed
};

/// Why a file was not opened, for messages: "is a symbolic link", "is not a
/// regular file", "does not exist", "cannot be opened"; "" for Opened.
const char* FileOpenRefusal(TFileOpen result);

/// How OpenFileForWriting treats what the file holds.
enum class TWriteMode : std::uint8_t {
  Append,    ///< every write goes to the end
  Truncate,  ///< the file is emptied first
};

/// Opens `path` for binary writing, creating it when missing, when and only
/// when it is a regular file: never through a symbolic link (or a reparse
/// point) at that name, which is reported as Link, and never waiting on a
/// named pipe or a device (NotRegular). The folder is not created. Linux:
/// O_NOFOLLOW | O_NONBLOCK, then the opened file is checked; Windows:
/// FILE_FLAG_OPEN_REPARSE_POINT, then the handle's attributes and type.
/// The file is not inheritable. Returns the stream (nullptr unless `result`
/// is Opened). Any thread.
std::FILE* OpenFileForWriting(const std::string& path, TWriteMode mode, TFileOpen& result);

/// The line end of text files written for people on this system: "\n" on
/// Linux, "\r\n" on Windows.
std::string_view TextFileLineEnd();

/// Opens `path` for binary reading when, and only when, it is a regular file,
/// without ever waiting: a named pipe with no writer or a device is reported
/// as NotRegular, never opened in a way that blocks. Linux checks the type,
/// then opens with O_NONBLOCK and checks the opened file again (the name may
/// change in between); Windows opens and asks the handle for a disk file.
/// Returns the stream (nullptr unless `result` is Opened). Any thread.
std::FILE* OpenRegularFile(const std::string& path, TFileOpen& result);
/// Renames the file `from` to `to` in one step, replacing a file `to` that
/// exists: a reader of `to` sees the old file or the new one, never a mix.
/// Both must be on the same volume (use a temporary file in the same folder).
/// Linux: rename. Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING, tried
/// again for up to about 100 ms while another program holds `to` open.
/// True on success; on failure both files stay as they were.
bool ReplaceFileAtomically(const std::string& from, const std::string& to);

}  // namespace norv
