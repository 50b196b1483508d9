/*
 * Creates a file only where none exists yet and returns it as a binary write stream, or nullptr
 * with the Windows last error set.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32/wide.h"

namespace norv {

std::FILE* CreateNewFile(const std::string& path) {
  const std::wstring wide = Widen(path);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};  // not inherited
  // CREATE_NEW fails when anything already exists at the path, so an existing file is never
  // truncated or reused.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    // The file was created just above, so a failed wrap leaves no empty file behind.
    DeleteFileW(wide.c_str());
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) {
    _close(fd);  // closes the handle too
    DeleteFileW(wide.c_str());
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  }
  return file;
}

}  // namespace norv
