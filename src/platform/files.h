// File helpers with UTF-8 names on both targets.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace norv {

/// std::fopen with a UTF-8 file name (wide names on Windows).
std::FILE* FOpenUtf8(const std::string& path, const char* mode);

/// Renames the file `from` to `to` in one step, replacing a file `to` that
/// exists: a reader of `to` sees the old file or the new one, never a mix.
/// Both must be on the same volume (use a temporary file in the same folder).
/// Linux: rename. Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING, tried
/// again for up to about 100 ms while another program holds `to` open.
/// True on success; on failure both files stay as they were.
bool ReplaceFileAtomically(const std::string& from, const std::string& to);

}  // namespace norv
