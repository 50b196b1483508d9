#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32/wide.h"

namespace norv {

namespace {

TFileOpen MissingOrFailed(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME
             ? TFileOpen::Missing
             : TFileOpen::Failed;
}

}  // namespace

std::FILE* FOpenUtf8(const std::string& path, const char* mode) {
  // "N": the handle is not inheritable, so a program launched meanwhile
  // cannot keep the file open (and so block its replacement or removal).
  return _wfopen(Widen(path).c_str(), Widen(std::string(mode) + "N").c_str());
}

std::FILE* OpenRegularFile(const std::string& path, TFileOpen& result) {
  std::wstring wide = Widen(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    result = TFileOpen::NotRegular;
    return nullptr;
  }
  // Opening never waits, not even for a pipe (a busy one fails at once);
  // only reading could, so the handle's type is checked before any read.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    result = MissingOrFailed(GetLastError());
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    result = TFileOpen::NotRegular;
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    result = TFileOpen::Failed;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (!file) {
    _close(fd);  // closes the handle too
    result = TFileOpen::Failed;
    return nullptr;
  }
  result = TFileOpen::Opened;
  return file;
}

namespace {

// What the name itself is, without following it; Opened when it may be
// opened (a regular file, or nothing yet).
TFileOpen KindOfName(const std::wstring& wide) {
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TFileOpen::Opened;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return TFileOpen::Link;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return TFileOpen::NotRegular;
  return TFileOpen::Opened;
}

// What the open handle is: a link planted between the look at the name and
// the open is opened itself (FILE_FLAG_OPEN_REPARSE_POINT) and found here.
TFileOpen KindOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK) return TFileOpen::NotRegular;
  if (!GetFileInformationByHandle(handle, &info)) return TFileOpen::Failed;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return TFileOpen::Link;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return TFileOpen::NotRegular;
  return TFileOpen::Opened;
}

}  // namespace

std::FILE* OpenFileForWriting(const std::string& path, TWriteMode mode, TFileOpen& result) {
  const std::wstring wide = Widen(path);
  result = KindOfName(wide);
  if (result != TFileOpen::Opened) return nullptr;
  // The share mode of the C library's own opens; the handle is not inheritable.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    result = MissingOrFailed(GetLastError());
    return nullptr;
  }
  result = KindOfHandle(handle);
  if (result == TFileOpen::Opened && mode == TWriteMode::Truncate && !SetEndOfFile(handle))
    result = TFileOpen::Failed;
  if (result != TFileOpen::Opened) {
    CloseHandle(handle);
    return nullptr;
  }
  const bool append = mode == TWriteMode::Append;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY | (append ? _O_APPEND : 0));
  if (fd < 0) {
    CloseHandle(handle);
    result = TFileOpen::Failed;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, append ? "ab" : "wb");
  if (!file) {
    _close(fd);  // closes the handle too
    result = TFileOpen::Failed;
    return nullptr;
  }
  return file;
}

std::string_view TextFileLineEnd() { return "\r\n"; }

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  const std::wstring source = Widen(from), target = Widen(to);
  // A reader that opened the old file without delete sharing (most do) makes
  // the replacement fail until it closes it; readers of a status file keep it
  // open for a moment only.
  constexpr int Attempts = 20;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = GetLastError();
    if (attempt == Attempts || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      SetLastError(error);
      return false;
    }
    Sleep(5);
  }
}

}  // namespace norv
