#include "platform/files.h"

namespace norv {

std::FILE* FOpenUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace norv
