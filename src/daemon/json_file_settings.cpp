#include "daemon/json_file_settings.h"

#include "daemon/ini_settings.h"
#include "daemon/json_settings_reader.h"
#include "daemon/json_settings_writer.h"
#include "platform/file_content.h"
#include "base/log.h"

namespace norv {

namespace {

/// Editors on Windows like to start UTF-8 files with a byte order mark;
/// neither reader expects one.
std::string_view WithoutBom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

}  // namespace

const TPropTable& TJsonFileSettings::Properties() const {
  static const TPropTable table;
  return table;
}

bool TJsonFileSettings::ParseText(std::string_view text, const std::string& section) {
  text = WithoutBom(text);
  bool parsed = false;
  if (SettingsOptions & SfoBit(sfoIniOnly))
    SectionName = section;
  else
    parsed = ReadJsonSettings(*this, text);
  if (!parsed && ReadIniSettings(*this, text, section)) {
    parsed = true;
    SectionName = section;
    SettingsOptions |= SfoBit(sfoWriteIni);
  }
  return parsed && ValidateLoaded();
}

bool TJsonFileSettings::LoadSettingsFile(const std::string& file, const std::string& section) {
  FileName = file;
  bool read = ReadFileContent(file, InitialContent);
  ContentHash = HashContent(InitialContent);
  bool loaded = read && ParseText(InitialContent, section);
  if (!loaded) {
    InitialContent.clear();
    ContentHash = 0;
  }
  return loaded;
}

bool TJsonFileSettings::SaveSettingsIfChanged() {
  if (FileName.empty() || (SettingsOptions & SfoBit(sfoSaveDisabled))) return false;
  std::string text;
  if (SettingsOptions & SfoBit(sfoWriteIni)) {
    std::string_view bad = IniUnwritableProperty(*this);
    if (!bad.empty()) {
      TLog::Log(llError, "SaveSettingsIfChanged: % not written: the value of % does not fit on one INI line",
                FileName, bad);
      return false;
    }
    text = ToIniText();
  } else {
    text = ToJsonText();
  }
  if (text == InitialContent) return false;
  if (!WriteFileAtomically(FileName, text)) {
    TLog::Log(llLastError, "SaveSettingsIfChanged: cannot write %", FileName);
    return false;
  }
  InitialContent = std::move(text);
  ContentHash = HashContent(InitialContent);
  return true;
}

std::string TJsonFileSettings::ToJsonText() const {
  return WriteJsonSettings(*this, !(SettingsOptions & SfoBit(sfoNoEnumComments)));
}

std::string TJsonFileSettings::ToIniText() const { return WriteIniSettings(*this, SectionName); }

std::uint32_t TJsonFileSettings::HashContent(std::string_view bytes) {
  // FNV-1a: fast, and only ever compared for equality within one run.
  std::uint32_t hash = 2166136261u;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace norv
