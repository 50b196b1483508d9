// Placeholder expansion of configuration texts: %name% is replaced by a system
// folder, a "NORV." value or setting, or a key of the definition.
#include <cstdio>
#include <ctime>
#include <mutex>

#include "supervisor/supervisor.h"
#include "base/exceptions.h"
#include "platform/exe_info.h"
#include "platform/system_info.h"

namespace norv {

namespace {

constexpr std::string_view kNorvPrefix = "NORV.";

// A name as a message shows it: a name read from a huge text is shortened,
// so that the console and the log get one readable line.
std::string Shown(std::string_view name) { return Fmt("%%%", "%", Abbreviated(name), "%"); }

[[noreturn]] void RaiseUnknown(std::string_view name) { throw ESupervisor("Expand: unknown " + Shown(name)); }

// The length of the executable's folder at the start of `text`, or 0. That
// folder is a path, never a text with placeholders: an installation folder
// may have '%' in its name.
std::size_t LiteralExeFolder(std::string_view text) {
  const std::string& folder = ExeFolder();
  return folder.find('%') != std::string::npos && text.starts_with(folder) ? folder.size() : 0;
}

// "CommonData" .. "Log", with or without the "sp" of the system-path names.
bool SystemFolderValue(std::string_view name, std::string& value) {
  static constexpr struct {
    std::string_view Name;
    TSystemFolder Folder;
  } folders[] = {
      {"CommonData", TSystemFolder::CommonData},       {"UserData", TSystemFolder::UserData},
      {"CommonDocuments", TSystemFolder::CommonDocuments}, {"UserDocuments", TSystemFolder::UserDocuments},
      {"Temp", TSystemFolder::Temp},                   {"Log", TSystemFolder::Log},
  };
  std::string_view bare = StartsWithText(name, "sp") ? name.substr(2) : name;
  for (const auto& f : folders) {
    if (SameText(name, f.Name) || SameText(bare, f.Name)) {
      value = SystemFolder(f.Folder);
      return true;
    }
  }
  return false;
}

// yyMMddhhmmss of now, local or UTC; the year counted from 2000 and kept to
// 00..99.
std::string DateDigits(bool utc) {
  static std::mutex lock;  // localtime/gmtime share one buffer in some C libraries
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  {
    std::lock_guard<std::mutex> g(lock);
    const std::tm* t = utc ? std::gmtime(&now) : std::localtime(&now);
    if (t) tm = *t;
  }
  int year = tm.tm_year + 1900 - 2000;
  year = year < 0 ? 0 : (year > 99 ? 99 : year);
  char digits[64];
  std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return digits;
}

}  // namespace

std::string TSupervisor::ExpandProperty(const TPublished* object, std::string_view name) {
  std::string text;
  if (!object || !object->GetPropertyText(name, text)) RaiseUnknown(name);
  return text;
}

std::string TSupervisor::ResolveName(const TSubService* definition, const std::string& name) {
  if (!StartsWithText(name, kNorvPrefix)) return ExpandProperty(definition, name);
  std::string_view part = std::string_view(name).substr(kNorvPrefix.size());
  if (SameText(part, "base")) return ExeFolder();
  if (SameText(part, "now")) return DateDigits(false);
  if (SameText(part, "utc")) return DateDigits(true);
  if (SameText(part, "params")) return Params;
  // A password must not reach command lines, URLs or log lines.
  if (TSupervisorSettings::IsSecretKey(part)) RaiseUnknown(part);
  return ExpandProperty(&SupervisorSettings(), part);
}

bool TSupervisor::KnownName(const TSubService* definition, const std::string& name) {
  if (!StartsWithText(name, kNorvPrefix)) return definition && definition->FindProperty(name);
  std::string_view part = std::string_view(name).substr(kNorvPrefix.size());
  for (std::string_view own : {"base", "now", "utc", "params"})
    if (SameText(part, own)) return true;
  return !TSupervisorSettings::IsSecretKey(part) && SupervisorSettings().FindProperty(part);
}

std::string TSupervisor::Expand(const TSubService* definition, std::string_view text, TExpansion& expansion) {
  // The text before the scan position is final: it is built in `result` while
  // the rest is scanned, which is the same as replacing in place but linear.
  size_t scan = LiteralExeFolder(text);
  std::string result(text.substr(0, scan));
  for (;;) {
    size_t open = text.find('%', scan);
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      result.append(text.substr(scan));
      break;
    }
    result.append(text.substr(scan, open - scan));
    scan = close + 1;
    if (close == open + 1) {  // "%%" gives one "%"
      result += '%';
      continue;
    }
    std::string name(text.substr(open + 1, close - open - 1));
    std::string value;
    if (expansion.KeepUnknown && !SystemFolderValue(name, value) && !KnownName(definition, name)) {
      // Not ours, and kept whole ("%PATH%"); text with a blank is no name
      // ("50% of %Name%"), so its closing '%' may open one.
      const bool blank = name.find_first_of(" \t") != std::string::npos;
      result.append(text.substr(open, blank ? close - open : close + 1 - open));
      scan = blank ? close : close + 1;
      continue;
    }
    if (++expansion.Placeholders > ExpandMaxPlaceholders)
      throw ESupervisor(Fmt("Expand: more than % placeholders within %", ExpandMaxPlaceholders, Shown(name)));
    if (!SystemFolderValue(name, value)) {
      value = ResolveName(definition, name);
      if (expansion.Depth >= ExpandMaxDepth)
        throw ESupervisor("Expand: infinite recursion within " + Shown(name));
      ++expansion.Depth;
      value = Expand(definition, value, expansion);
      --expansion.Depth;
    }
    if (result.size() + value.size() > ExpandMaxLength)
      throw ESupervisor(Fmt("Expand: text longer than % bytes within %", ExpandMaxLength, Shown(name)));
    result += value;
  }
  return result;
}

std::string TSupervisor::ExpandEntry(const TSubService* definition, std::string_view text, bool stripQuotes) {
  if (stripQuotes && text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  TExpansion expansion;
  return Expand(definition, text, expansion);
}

std::string TSupervisor::ExpandCommandLine(const TSubService* definition, std::string_view text) {
  TExpansion expansion;
  expansion.KeepUnknown = true;
  return Expand(definition, text, expansion);
}

std::string TSupervisor::ExpandSettingPath(const std::string& path) {
  TExpansion expansion;
  return Expand(nullptr, path, expansion);
}

}  // namespace norv
