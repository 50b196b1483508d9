/*
 * Provides special-file helpers for Windows. Named pipes are not made here, and inheritance is
 * read and set on the OS handle under a C stream.
 */
#include "common/special_files.h"

#include <io.h>
#include <windows.h>

namespace norv::test {

// Windows keeps its named pipes out of the file system.
bool MakeNamedPipe(const std::string&) { return false; }

void ReleaseNamedPipeReaders(const std::string&) {}

void MakeInheritable(std::FILE* file) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

void ReleaseNamedPipeWriters(const std::string&, int) {}

// This is true only when the handle's flags can be read and they include the inherit bit.
bool InheritedByPrograms(std::FILE* file) {
  DWORD flags = 0;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT);
}

}  // namespace norv::test
