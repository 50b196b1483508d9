// File helpers with UTF-8 names on both targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace norv {

/// std::fopen with a UTF-8 file name (wide names on Windows).
std::FILE* FOpenUtf8(const std::string& path, const char* mode);

/// What OpenRegularFile found at a path.
enum class TFileOpen : std::uint8_t {
  Opened,      ///< a regular file, open for reading
  Missing,     ///< nothing at that path (or a missing folder on the way)
  NotRegular,  ///< a folder, a named pipe, a device, a socket...
  Failed,      ///< a regular file that cannot be opened (access denied...)
};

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
