// The /new verb: a disabled definition file for a program, under a file name
// made safe from the service name.
#include <string>

#include "base/exceptions.h"
#include "base/log.h"
#include "platform/console.h"
#include "platform/exe_info.h"
#include "platform/os_family.h"
#include "platform/paths.h"
#include "supervisor/service_set.h"
#include "supervisor/supervisor.h"

namespace norv {

namespace {

// Bases tried after the plain one: "<base>-1" up to "<base>-100".
constexpr int MaxFileBaseSuffix = 100;

// True for a letter or underscore followed by letters, digits or underscores, ASCII only. For
// example, "my_svc2" passes, while "2svc" and "" fail.
bool IsIdentifier(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (text.empty() || !letter(text.front())) return false;
  for (char c : text)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// A program path or argument as one command-line word.
std::string QuotedWord(const std::string& word) {
  // Only a space triggers quoting; a word that already starts with '"' is taken as quoted and left
  // unchanged.
  if (word.find(' ') == std::string::npos || word.starts_with('"')) return word;
  return "\"" + word + "\"";
}

std::string RequireParameter(const std::vector<std::string>& parameters, std::size_t index) {
  // An index past the end gives an empty text rather than throwing.
  return index < parameters.size() ? TrimControl(parameters[index]) : std::string();
}

// The first of "<base><ext>", "<base>-1<ext>" ... "<base>-100<ext>" in
// `folder` that does not exist. An existing definition is never replaced:
// when all are taken, the verb fails.
std::string FreeDefinitionFile(const std::string& name, const std::string& folder, const std::string& base,
                               const std::string& ext) {
  std::string file = folder + base + ext;
  // Example: with base "web" and ext ".ini", existing web.ini and web-1.ini lead to web-2.ini. The
  // loop stops at the first free name or after suffix 100.
  for (int suffix = 1; suffix <= MaxFileBaseSuffix && FileExists(file); ++suffix)
    file = folder + Fmt("%-%", base, suffix) + ext;
  // Reached with an existing file only when suffix 100 is taken too.
  if (FileExists(file))
    throw ESupervisor(Fmt("/new %: % and % to % all exist in %", name, base + ext, base + "-1" + ext,
                          base + "-" + std::to_string(MaxFileBaseSuffix) + ext, folder));
  return file;
}

}  // namespace

std::string SanitizeFileBase(std::string_view name) {
  std::string base;
  base.reserve(name.size());
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Control characters, space, and the quote, hash, apostrophe and star characters are dropped.
    // Bytes 128 and above are kept here but then fail IsIdentifier.
    if (u <= 32 || c == '"' || c == '#' || c == '\'' || c == '*') continue;
    // The listed punctuation becomes underscores, e.g. "my.app svc" gives "my_appsvc".
    base += std::string_view("&+-./@[\\]").find(c) != std::string_view::npos ? '_' : c;
  }
  // A result that is not an identifier, such as an empty one or one starting with a digit, falls
  // back to "service".
  return IsIdentifier(base) ? base : "service";
}

void TSupervisor::NewService(const std::vector<std::string>& parameters) {
  TLogScope scope("NewService", this);
  WriteBanner();
  // Indices 1 and 2 hold the name and the executable; index 0 is not read here, and any from 3 on
  // become program arguments.
  if (parameters.size() < 3)
    throw ESupervisor(Fmt("Syntax is % /new \"<servicename>\" \"<executable>\" [<params>]", ExeName()));
  TSubServiceSet set;
  GetServices(set, *this);
  const std::string name = RequireParameter(parameters, 1);
  if (name.empty()) throw ESupervisor(Fmt("/new: invalid servicename \"%\"", name));
  // The name is checked against the loaded set before any file is touched.
  if (FindService(set, name)) throw ESupervisor(Fmt("/new: duplicated servicename \"%\"", name));

  std::string executable = RequireParameter(parameters, 2);
  // Only Windows programs need their extension spelt out.
  if (RunningOsFamily() == TOsFamily::Windows && ExtractFileExt(executable).empty()) executable += ".exe";
  executable = ExpandFileName(executable);
  if (!FileExists(executable)) throw ESupervisor(Fmt("/new %: missing application \"%\"", name, executable));

  TSupervisorSettings& settings = SupervisorSettings();
  const std::string folder = EnsureDirectoryExistsOrRaise<ESupervisor>(settings.Folder);
  const std::string fileName = FreeDefinitionFile(name, folder, SanitizeFileBase(name), settings.Ext);
  // With no definitions yet, the new name also becomes the ServiceName setting.
  if (set.Services.empty()) settings.ServiceName = name;

  std::unique_ptr<TSubService> definition = CreateDefinition();
  definition->SettingsOptions = DefinitionFileOptions(settings.SettingsOptions);
  definition->SectionName = DefinitionSection;
  definition->Disabled = true;
  definition->Name = name;
  definition->Level = 10;
  definition->Run = QuotedWord(executable);
  // Each extra parameter is appended after a space, quoted only if it contains one.
  for (std::size_t i = 3; i < parameters.size(); ++i) definition->Run += " " + QuotedWord(parameters[i]);
  definition->FileName = fileName;
  definition->SaveSettingsIfChanged();
  TLog::Log(llDebug, "NewService added % as %", fileName, definition->ToJsonText());
  ConsoleWrite(Fmt("Created % file", fileName), ccLightGreen);
}

}  // namespace norv
