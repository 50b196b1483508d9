/*
 * Flushes a stdio stream's buffer and then asks Windows to write the underlying file's cached data
 * to disk; returns false if either step fails.
 */
#include <io.h>
#include <windows.h>

#include "platform/file_content.h"

namespace norv {

bool FlushFileToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

}  // namespace norv
