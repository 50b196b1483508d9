/*
 * Reads the command file, bounded and trimmed, deletes it, recognises the reload word and makes
 * command text fit for one log line.
 */
#include "execution/command_file.h"

#include <cstdio>
#include <filesystem>

#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/files.h"

namespace norv {

TCommandFileRead ReadCommandFile(const std::string& path) {
  TCommandFileRead read;
  TFileOpen opened = TFileOpen::Failed;
  std::FILE* file = OpenRegularFile(path, opened);
  read.Present = opened != TFileOpen::Missing;
  read.NotRegular = opened == TFileOpen::NotRegular;
  if (!file) return read;
  // Sized to the cap and cut to what fread got, so bytes past CommandFileMaxBytes are never read.
  std::string content(CommandFileMaxBytes, '\0');
  std::size_t got = std::fread(content.data(), 1, content.size(), file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // On a read error Command stays empty while Present and NotRegular still say what was found.
  if (failed) return read;
  content.resize(got);
  read.Command = TrimControl(content);
  return read;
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
