#include "platform/files.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace norv {

std::FILE* FOpenUtf8(const std::string& path, const char* mode) {
  return _wfopen(Widen(path).c_str(), Widen(mode).c_str());
}

}  // namespace norv
