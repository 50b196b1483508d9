// The shared output file on Windows: opened with append-only access and a
// share mode that lets others read but not write.
#include "platform/shared_file.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace norv {
namespace {

TSharedFileResult ResultOfError(DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return sfrSharingViolation;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return sfrNotFound;
  return sfrFailed;
}

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

TSharedFile::~TSharedFile() { Close(); }

TSharedFileResult TSharedFile::Open(const std::string& path, bool createIfMissing) {
  Close();
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
  // FILE_READ_ATTRIBUTES is what the size query needs. Not inheritable.
  // A link at the name is opened itself, never followed, and refused.
  const std::wstring wide = Widen(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ErrorCode_ = ERROR_CANT_ACCESS_FILE;
    return sfrLink;
  }
  HANDLE h = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ,
                         nullptr, createIfMissing ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    ErrorCode_ = static_cast<int>(error);
    return ResultOfError(error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    ErrorCode_ = ERROR_CANT_ACCESS_FILE;
    return sfrLink;
  }
  Handle_ = reinterpret_cast<std::intptr_t>(h);
  ErrorCode_ = 0;
  return sfrOpened;
}

bool TSharedFile::IsOpen() const { return Handle_ != -1; }

bool TSharedFile::Write(std::string_view data) {
  if (!IsOpen()) return false;
  while (!data.empty()) {
    DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(Native(Handle_), data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

std::int64_t TSharedFile::Size() const {
  LARGE_INTEGER size;
  if (!IsOpen() || !GetFileSizeEx(Native(Handle_), &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

void TSharedFile::Close() {
  if (IsOpen()) CloseHandle(Native(Handle_));
  Handle_ = -1;
}

}  // namespace norv
