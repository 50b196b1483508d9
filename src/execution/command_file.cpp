#include "execution/command_file.h"

#include <cstdio>
#include <filesystem>

#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/files.h"

namespace norv {

std::string ReadCommandFile(const std::string& path) {
  std::FILE* file = FOpenUtf8(path, "rb");
  if (!file) return {};
  std::string content(CommandFileMaxBytes, '\0');
  std::size_t got = std::fread(content.data(), 1, content.size(), file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return {};
  content.resize(got);
  return TrimControl(content);
}

bool DeleteCommandFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(Utf8ToPath(path), ec);
  return !std::filesystem::exists(Utf8ToPath(path), ec);
}

bool IsReloadCommand(std::string_view command) { return SameText(command, "reload"); }

std::string CommandLogText(std::string_view command) {
  std::string text(command);
  for (char& c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '?';
  }
  return text;
}

}  // namespace norv
