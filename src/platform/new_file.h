// Creating a file that did not exist, for writers that must never write
// through whatever someone else placed at the name.
#pragma once

#include <cstdio>
#include <string>

namespace norv {

/// Creates the file `path` and opens it for binary writing. Fails when
/// anything already exists at that name, a symbolic link included, which is
/// never followed; the file is not inherited by launched programs. Linux:
/// open with O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC. Windows: CreateFileW
/// with CREATE_NEW and FILE_FLAG_OPEN_REPARSE_POINT, not inheritable.
/// nullptr on failure, with LastOsError() set. Any thread.
std::FILE* CreateNewFile(const std::string& path);

}  // namespace norv
