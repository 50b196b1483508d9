#include "platform/files.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace norv {

std::FILE* FOpenUtf8(const std::string& path, const char* mode) {
  return _wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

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
