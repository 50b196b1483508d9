#include "platform/files.h"

#include <cstdio>

namespace norv {

std::FILE* FOpenUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace norv
