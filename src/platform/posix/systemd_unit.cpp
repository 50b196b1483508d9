// Unit files are read by systemd's own parser: '%' starts a specifier and '$'
// a variable in most values, a trailing backslash continues the line, and
// ExecStart splits words at spaces unless they are quoted. Every text that
// comes from the settings is escaped for that parser, so that a name, a
// description or a path with spaces, quotes or percent signs cannot change
// what the unit runs.
#include "platform/posix/systemd_unit.h"

#include <vector>

#include "base/command_line.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "platform/paths.h"

namespace norv {
namespace {

constexpr std::string_view kUnitSuffix = ".service";
// systemd's limit for a unit name, suffix included.
constexpr size_t kMaxUnitName = 255;

// A name that already ends with a unit type is taken as it is ("ssh.socket",
// "network-online.target"); case counts, as it does for systemd.
std::string_view UnitSuffixOf(std::string_view name) {
  static constexpr std::string_view kTypes[] = {".service", ".socket", ".target", ".mount",     ".automount",
                                                ".swap",    ".timer",  ".path",   ".slice",     ".scope",
                                                ".device"};
  for (std::string_view type : kTypes)
    if (name.size() > type.size() && name.ends_with(type)) return type;
  return {};
}

bool IsUnitNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
         c == '.' || c == '-' || c == '@';
}

// One line of free text: control characters become spaces, '%' is doubled,
// and no trailing backslash is left to join the next line.
std::string PlainValue(std::string_view text) {
  std::string value;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32 || c == 127)
      value += ' ';
    else if (c == '%')
      value += "%%";
    else
      value += c;
  }
  while (!value.empty() && (value.back() == '\\' || value.back() == ' ')) value.pop_back();
  return value;
}

// One word of ExecStart in double quotes, with C escapes for what the
// quotes cannot hold, and '%' doubled so it stays literal; '$' too, in the
// arguments only: systemd expands variables there but not in the executable.
std::string QuotedWord(std::string_view word, bool argument) {
  std::string quoted = "\"";
  for (char c : word) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\')
      (quoted += '\\') += c;
    else if (c == '%')
      quoted += "%%";
    else if (c == '$' && argument)
      quoted += "$$";
    else if (u < 32 || u == 127)
      quoted += Fmt("\\x%", std::string{"0123456789abcdef"[u >> 4], "0123456789abcdef"[u & 15]});
    else
      quoted += c;
  }
  return quoted + '"';
}

std::string ExecStartLine(const std::string& command) {
  std::vector<std::string> words;
  if (!SplitCommandLine(command, words) || words.empty() || words.front().empty())
    throw EService(Fmt("Cannot install the service: no executable in the command [%]", command));
  if (!IsAbsolutePath(words.front()))
    throw EService(Fmt("Cannot install the service: the executable [%] is no absolute path", words.front()));
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += QuotedWord(word, !line.empty());
  }
  return line;
}

std::string DependencyUnits(const std::string& dependencies) {
  std::string units;
  for (const std::string& entry : SplitText(dependencies, ';')) {
    std::string name = TrimControl(entry);
    if (name.empty()) continue;
    std::string problem;
    std::string unit = UnitNameOf(name, problem);
    if (unit.empty()) throw EService(Fmt("Cannot install the service: dependency [%] %", name, problem));
    if (!units.empty()) units += ' ';
    units += unit;
  }
  return units;
}

}  // namespace

std::string UnitNameOf(std::string_view name, std::string& problem) {
  problem.clear();
  std::string unit(name);
  std::string_view suffix = UnitSuffixOf(unit);
  if (suffix.empty()) {
    unit += kUnitSuffix;
    suffix = kUnitSuffix;
  }
  std::string_view base(unit.data(), unit.size() - suffix.size());
  if (base.empty())
    problem = "is empty";
  else if (unit.size() > kMaxUnitName)
    problem = Fmt("is longer than % characters", kMaxUnitName - kUnitSuffix.size());
  else if (base.front() == '-' || base.front() == '.')
    problem = "may not begin with '-' or '.'";
  else
    for (char c : base)
      if (!IsUnitNameChar(c)) {
        problem = "holds characters systemd does not take in a unit name (only letters, digits and : _ . - @)";
        break;
      }
  return problem.empty() ? unit : std::string();
}

std::string UnitDescriptionLine(std::string_view description) { return "Description=" + PlainValue(description); }

std::string UnitFileText(const TUnitFileSettings& settings) {
  std::string execStart = ExecStartLine(settings.Command);
  std::string dependencies = DependencyUnits(settings.Dependencies);
  std::string text = "[Unit]\n" + UnitDescriptionLine(settings.Description) + "\n";
  if (!dependencies.empty()) text += "After=" + dependencies + "\nRequires=" + dependencies + "\n";
  text += "\n[Service]\nType=notify\nNotifyAccess=main\nExecStart=" + execStart + "\n";
  // SIGTERM asks for the ordered stop; what is left of the control group
  // after it is ended by systemd.
  text += "KillMode=mixed\nTimeoutStopSec=" + std::to_string(settings.StopTimeoutSeconds) + "\n";
  text += "Restart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

}  // namespace norv
