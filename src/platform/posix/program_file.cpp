/*
 * Decides whether a path names a runnable program: a regular file the caller may execute whose
 * first bytes are the ELF magic or a "#!" interpreter line.
 */
#include "platform/program_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace norv {

bool IsProgramFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0) return false;
  std::FILE* file = FOpenUtf8(path, "rb");
  if (!file) return false;
  char head[4] = {};
  std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return (got >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (got >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace norv
