/*
 * Loads one settings file into the published properties and writes it back when its serialised
 * text changes. LoadSettingsFile reads the bytes, converts UTF-16 to UTF-8, hashes the text and
 * passes it to ParseText, which tries JSON, then falls back to INI, and records what it met in
 * LastLoad. LoadProblems turns LastLoad into sentences for the owner. SaveSettingsIfChanged writes
 * in the form the file was read in (sfoWriteIni) and compares against InitialContent, the state it
 * shares with loading; it writes nothing while FileName is empty.
 */
#include "daemon/json_file_settings.h"

#include "daemon/ini_settings.h"
#include "daemon/json_settings_reader.h"
#include "daemon/json_settings_writer.h"
#include "platform/file_content.h"
#include "base/log.h"
#include "base/text_encoding.h"

namespace norv {

namespace {

/// Editors on Windows like to start UTF-8 files with a byte order mark;
/// neither reader expects one.
std::string_view WithoutBom(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // substr clamps to the text, so a text shorter than the mark is compared short and returned
  // unchanged.
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

/// The text of a file: UTF-16 with its byte order mark (an editor's
/// "Unicode") as UTF-8; anything else as it is, the first byte that is not
/// UTF-8 noted in `load`.
std::string FileText(std::string bytes, TSettingsLoad& load) {
  const std::string_view view = bytes;
  // FF FE marks little-endian and FE FF big-endian; either way the two mark bytes are dropped
  // before conversion.
  const bool little = view.starts_with("\xFF\xFE"), big = view.starts_with("\xFE\xFF");
  if (little || big) {
    load.Utf16 = true;
    return Utf16ToUtf8(view.substr(2), big);
  }
  // skipped is 3 after a UTF-8 byte order mark, else 0, so the offset counts from the file start:
  // a bad byte at index 5 after the mark is noted as offset 8.
  const std::size_t skipped = view.size() - WithoutBom(view).size();
  const std::size_t bad = FirstInvalidUtf8(view.substr(skipped));
  if (bad != std::string_view::npos) load.BadUtf8Offset = skipped + bad;
  return bytes;
}

/// A text whose first visible character opens an object was meant as JSON.
bool LooksLikeJson(std::string_view text) {
  // Empty or whitespace-only text finds nothing and is not JSON.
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
  // With sfoIniOnly, JSON is never tried, so JsonFailed and LooksLikeJson stay false, and
  // SectionName is set even when the section is absent.
  if (SettingsOptions & SfoBit(sfoIniOnly)) {
    SectionName = section;
  } else {
    parsed = ReadJsonSettings(*this, text, report);
    // Written back in the form it was read in, whatever the owner's form.
    if (parsed) SettingsOptions &= ~SfoBit(sfoWriteIni);
    if (load) {
      // An empty text is not a JSON failure, so an empty file yields no problem sentence.
      load->JsonFailed = !parsed && !text.empty();
      load->LooksLikeJson = LooksLikeJson(text);
    }
  }
  // INI runs only after JSON failed; values JSON stored before its error stay unless INI
  // overwrites them, and INI rejections join the JSON ones in the same list.
  if (!parsed && ReadIniSettings(*this, text, section, report ? &report->Rejected : nullptr)) {
    parsed = true;
    SectionName = section;
    SettingsOptions |= SfoBit(sfoWriteIni);
    if (load) load->ReadAsIni = true;
  }
  // Short-circuit: ValidateLoaded runs only after a successful parse.
  return parsed && ValidateLoaded();
}

bool TJsonFileSettings::LoadSettingsFile(const std::string& file, const std::string& section) {
  FileName = file;
  LastLoad = TSettingsLoad{};
  LastLoad.Section = section;
  LastLoad.File = ReadFileContent(file, InitialContent, SettingsFileMaxBytes);
  InitialContent = FileText(std::move(InitialContent), LastLoad);
  // Hashed before parsing; reset to 0 below when the load fails.
  ContentHash = HashContent(InitialContent);
  // A file that was missing, too large, not regular or unreadable is never parsed.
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
  // Reported even when the text parsed.
  if (LastLoad.BadUtf8Offset != std::string_view::npos)
    problems.push_back(Fmt("% is not UTF-8 (first bad byte at offset %): read as it is", FileName,
                           LastLoad.BadUtf8Offset));
  const TSettingsReadReport& report = LastLoad.Report;
  // First case: neither form read the text. Second: INI read it, but it began with "{", so JSON
  // was meant. INI text that failed JSON without looking like it stays silent.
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
    if (quiet) continue;
    if (rejected.Item)
      problems.push_back(
          Fmt("% ignores the item % of %: wrong type or out of range", FileName, rejected.Value, rejected.Key));
    else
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
  // An unchanged text is not written, so a UTF-16 file stays UTF-16 on disk until a value changes.
  if (text == InitialContent) return false;
  if (!WriteFileAtomically(FileName, text)) {
    TLog::Log(llLastError, "SaveSettingsIfChanged: cannot write %", FileName);
    return false;
  }
  if (LastLoad.Utf16) {
    TLog::Log(llWarning, "SaveSettingsIfChanged: % was UTF-16, written back as UTF-8", FileName);
    LastLoad.Utf16 = false;  // the file is UTF-8 from now on
  }
  // Later saves compare against what was just written.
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
    // Casting to unsigned char keeps bytes of 0x80 and above from sign-extending before the XOR.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace norv
