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

/// A text whose first visible character opens an object was meant as JSON.
bool LooksLikeJson(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

const TPropTable& TJsonFileSettings::Properties() const {
  static const TPropTable table;
  return table;
}

bool TJsonFileSettings::ParseText(std::string_view text, const std::string& section, TSettingsLoad* load) {
  text = WithoutBom(text);
  TSettingsReadReport* report = load ? &load->Report : nullptr;
  bool parsed = false;
  if (SettingsOptions & SfoBit(sfoIniOnly)) {
    SectionName = section;
  } else {
    parsed = ReadJsonSettings(*this, text, report);
    if (load) {
      load->JsonFailed = !parsed && !text.empty();
      load->LooksLikeJson = LooksLikeJson(text);
    }
  }
  if (!parsed && ReadIniSettings(*this, text, section, report ? &report->Rejected : nullptr)) {
    parsed = true;
    SectionName = section;
    SettingsOptions |= SfoBit(sfoWriteIni);
    if (load) load->ReadAsIni = true;
  }
  return parsed && ValidateLoaded();
}

bool TJsonFileSettings::LoadSettingsFile(const std::string& file, const std::string& section) {
  FileName = file;
  LastLoad = TSettingsLoad{};
  LastLoad.Section = section;
  LastLoad.File = ReadFileContent(file, InitialContent, SettingsFileMaxBytes);
  ContentHash = HashContent(InitialContent);
  bool loaded = LastLoad.File == TFileRead::Read && ParseText(InitialContent, section, &LastLoad);
  if (!loaded) {
    InitialContent.clear();
    ContentHash = 0;
  }
  return loaded;
}

std::vector<std::string> TJsonFileSettings::LoadProblems(const std::vector<std::string_view>& quietKeys) const {
  std::vector<std::string> problems;
  switch (LastLoad.File) {
    case TFileRead::Read:
      break;
    case TFileRead::Missing:
      return problems;
    case TFileRead::NotRegular:
      return {Fmt("% is not a regular file: not read", FileName)};
    case TFileRead::TooLarge:
      return {Fmt("% is larger than % bytes: not read", FileName, SettingsFileMaxBytes)};
    case TFileRead::Failed:
      return {Fmt("% cannot be read", FileName)};
  }
  const TSettingsReadReport& report = LastLoad.Report;
  if (LastLoad.JsonFailed && !LastLoad.ReadAsIni)
    problems.push_back(Fmt("% is not valid JSON (line %, column %: %) nor INI with a [%] section: "
                           "the keys after the error keep their defaults",
                           FileName, report.Line, report.Column, report.Error, LastLoad.Section));
  else if (LastLoad.JsonFailed && LastLoad.LooksLikeJson)
    problems.push_back(Fmt("% is not valid JSON (line %, column %: %): read as INI", FileName, report.Line,
                           report.Column, report.Error));
  for (const TRejectedValue& rejected : report.Rejected) {
    bool quiet = false;
    for (std::string_view key : quietKeys) quiet = quiet || SameText(key, rejected.Key);
    if (!quiet)
      problems.push_back(
          Fmt("% ignores % for %: wrong type or out of range", FileName, rejected.Value, rejected.Key));
  }
  return problems;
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
