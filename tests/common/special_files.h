// Files that are not regular files, for the tests of readers that must never
// wait on them.
#pragma once

#include <string>

namespace norv::test {

/// Makes a named pipe (FIFO) at `path`. False where the platform has none in
/// its file system (Windows) or when it cannot be made.
bool MakeNamedPipe(const std::string& path);

/// Lets a reader that waits in the opening of the named pipe `path` go on
/// (opens and closes the writing end), so that a faulty test can end.
void ReleaseNamedPipeReaders(const std::string& path);

}  // namespace norv::test
