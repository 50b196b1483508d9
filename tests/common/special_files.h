// Files that are not regular files, for the tests of readers that must never
// wait on them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/utf8_path.h"

namespace norv::test {

/// Makes a named pipe (FIFO) at `path`. False where the platform has none in
/// its file system (Windows) or when it cannot be made.
bool MakeNamedPipe(const std::string& path);

/// Lets a reader that waits in the opening of the named pipe `path` go on
/// (opens and closes the writing end), so that a faulty test can end.
void ReleaseNamedPipeReaders(const std::string& path);

/// Lets a writer that waits in the opening of the named pipe `path` go on:
/// opens the reading end and reads what comes for up to `ms` milliseconds.
void ReleaseNamedPipeWriters(const std::string& path, int ms);

/// Makes a symbolic link at `link` naming the file `target` (which need not
/// exist). False where links cannot be made (Windows without the right).
inline bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  std::error_code ec;
  std::filesystem::create_symlink(Utf8ToPath(target), Utf8ToPath(link), ec);
  return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(Utf8ToPath(link), ec));
}

/// True when a program launched now would inherit the open `file`.
bool InheritedByPrograms(std::FILE* file);
/// Makes `file` inheritable, as a library's own open might leave it.
void MakeInheritable(std::FILE* file);

}  // namespace norv::test
