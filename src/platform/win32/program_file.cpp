/*
 * Tells whether a file starts with "MZ", the Windows executable header; unreadable or shorter
 * files do not count.
 */
#include "platform/program_file.h"

#include <cstdio>

#include "platform/files.h"

namespace norv {

bool IsProgramFile(const std::string& path) {
  std::FILE* file = FOpenUtf8(path, "rb");
  if (!file) return false;
  char head[2] = {};
  std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return got == 2 && head[0] == 'M' && head[1] == 'Z';
}

}  // namespace norv
