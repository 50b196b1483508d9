// The mark on Windows: the first byte of the file locked with LockFileEx on a
// handle of our own; a lock belongs to its handle, so that any other handle
// (in this process too) sees it as held. A tester takes a shared lock on the
// same byte for an instant. Every share mode is granted: the lock alone
// carries the meaning. The handle is not inheritable.
#include "platform/file_lock.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace norv {

namespace {

constexpr int HoldAttempts = 100;
constexpr DWORD HoldRetryPauseMs = 10;
constexpr DWORD AllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenForLock(const std::string& path, DWORD disposition) {
  return CreateFileW(Widen(path).c_str(), GENERIC_READ, AllSharing, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool LockFirstByte(HANDLE handle, DWORD flags) {
  OVERLAPPED at{};
  return LockFileEx(handle, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool IsLockedError(DWORD error) { return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING; }

}  // namespace

TFileLock::~TFileLock() { Release(); }

bool TFileLock::Hold(const std::string& path) {
  Release();
  HANDLE handle = OpenForLock(path, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) {
    ErrorCode_ = static_cast<int>(GetLastError());
    return false;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    ErrorCode_ = ERROR_INVALID_HANDLE;
    return false;
  }
  for (int attempt = 1;; ++attempt) {
    if (LockFirstByte(handle, LOCKFILE_EXCLUSIVE_LOCK)) break;
    const DWORD error = GetLastError();
    // A tester holds its shared lock for an instant only.
    if (IsLockedError(error) && attempt < HoldAttempts) {
      Sleep(HoldRetryPauseMs);
      continue;
    }
    ErrorCode_ = IsLockedError(error) ? 0 : static_cast<int>(error);
    CloseHandle(handle);
    return false;
  }
  Handle_ = reinterpret_cast<std::intptr_t>(handle);
  ErrorCode_ = 0;
  return true;
}

void TFileLock::Release() {
  // Closing the handle drops its locks.
  if (Handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(Handle_));
  Handle_ = -1;
}

TLockProbe ProbeFileLock(const std::string& path) {
  HANDLE handle = OpenForLock(path, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TLockProbe::Missing
                                                                           : TLockProbe::Unknown;
  }
  TLockProbe found = TLockProbe::Unknown;
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    if (LockFirstByte(handle, 0)) {
      OVERLAPPED at{};
      UnlockFileEx(handle, 0, 1, 0, &at);
      found = TLockProbe::Free;
    } else if (IsLockedError(GetLastError())) {
      found = TLockProbe::Held;
    }
  }
  CloseHandle(handle);
  return found;
}

}  // namespace norv
