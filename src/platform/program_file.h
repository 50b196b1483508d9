// Whether a file is a program this machine can run, for notification targets
// that name either a program or a text file to append to.
#pragma once

#include <string>

namespace norv {

/// Windows: the file exists and begins with "MZ" (an executable image).
/// Linux: a regular file that this user may execute and that begins with the
/// ELF signature or with "#!" (a script); the execute bit alone is not
/// enough, since text files copied from elsewhere often carry it.
bool IsProgramFile(const std::string& path);

}  // namespace norv
