// Unit files are read by systemd's own parser: '%' starts a specifier and '$'
// a variable in most values, a trailing backslash continues the line, and
// ExecStart splits words at spaces unless they are quoted. Every text that
// comes from the settings is escaped for that parser, so that a name, a
// description or a path with spaces, quotes or percent signs cannot change
// what the unit runs.
#include "platform/posix/systemd_unit.h"

#include <cctype>
#include <vector>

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

bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

// systemd refuses these in a program name, even quoted and escaped.
constexpr std::string_view kNotInExecutable = "\"'\\";

std::string ShownChar(char c) {
  if (!IsControl(c)) return Fmt("'%'", std::string(1, c));
  return c == '\n' ? "a line feed" : Fmt("the control character %", static_cast<int>(static_cast<unsigned char>(c)));
}

// Why systemd could not run `word` as written: "" when it can.
std::string WordProblem(std::string_view word, bool executable) {
  for (char c : word) {
    if (IsControl(c)) return Fmt("holds %, which a unit file cannot carry", ShownChar(c));
    if (executable && kNotInExecutable.find(c) != std::string_view::npos)
      return Fmt("holds %, which systemd does not take in a program name", ShownChar(c));
  }
  return {};
}

// One word of ExecStart in double quotes, with a backslash before a quote or
// backslash, and '%' doubled so it stays literal; '$' too, in the arguments
// only: systemd expands variables there but not in the executable.
std::string QuotedWord(std::string_view word, bool argument) {
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\')
      (quoted += '\\') += c;
    else if (c == '%')
      quoted += "%%";
    else if (c == '$' && argument)
      quoted += "$$";
    else
      quoted += c;
  }
  return quoted + '"';
}

std::string ExecStartLine(const std::vector<std::string>& words) {
  if (words.empty() || words.front().empty())
    throw EService("Cannot install the service: no executable to run");
  const std::string& executable = words.front();
  if (!IsAbsolutePath(executable))
    throw EService(Fmt("Cannot install the service: the executable [%] is no absolute path", executable));
  std::string line;
  for (const std::string& word : words) {
    const bool argument = !line.empty();
    if (std::string problem = WordProblem(word, !argument); !problem.empty())
      throw EService(Fmt("Cannot install the service: the % [%] %", argument ? "argument" : "executable",
                         EscapeControlChars(word), problem));
    if (argument) line += ' ';
    line += QuotedWord(word, argument);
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
  else if (base.back() == '@')
    problem = "ends with '@': that names a template for other units, not a unit to run";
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
  // Actions and notifications reach other hosts: start once the network is up.
  text += "After=network-online.target" + (dependencies.empty() ? "" : " " + dependencies) + "\n";
  text += "Wants=network-online.target\n";
  if (!dependencies.empty()) text += "Requires=" + dependencies + "\n";
  text += "\n[Service]\nType=notify\nNotifyAccess=main\nExecStart=" + execStart + "\n";
  // SIGHUP reads the services folder again.
  text += "ExecReload=/bin/kill -HUP $MAINPID\n";
  // SIGTERM asks for the ordered stop; what is left of the control group
  // after it is ended by systemd.
  text += "KillMode=mixed\n";
  // 0 would turn systemd's start limit off; unset, its default applies.
  if (settings.StartTimeoutSeconds > 0)
    text += "TimeoutStartSec=" + std::to_string(settings.StartTimeoutSeconds) + "\n";
  text += "TimeoutStopSec=" + std::to_string(settings.StopTimeoutSeconds) + "\n";
  text += "LimitNOFILE=" + std::to_string(UnitOpenFileLimit) + "\n";
  text += "Restart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

namespace {

// "%%" is the only specifier this unit writes.
bool ResolveSpecifiers(std::string_view line, std::string& resolved, std::string& problem) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      resolved += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == '%') {
      resolved += '%';
      ++i;
    } else {
      problem = "holds a specifier systemd would replace";
      return false;
    }
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One C escape after a backslash at text[i]; i is left on its last character.
bool Unescape(std::string_view text, size_t& i, std::string& word) {
  if (++i >= text.size()) return false;
  switch (char c = text[i]) {
    case '\\': case '"': case '\'': word += c; return true;
    case 'n': word += '\n'; return true;
    case 't': word += '\t'; return true;
    case 's': word += ' '; return true;
    case 'x': {
      if (i + 2 >= text.size()) return false;
      int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return false;
      word += static_cast<char>(high * 16 + low);
      i += 2;
      return true;
    }
    default: return false;
  }
}

// Words separated by blanks; quotes group, backslashes escape, inside and out.
bool SplitUnitWords(std::string_view text, std::vector<std::string>& words) {
  size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) return true;
    std::string word;
    char quote = 0;
    for (; i < text.size() && (quote || (text[i] != ' ' && text[i] != '\t')); ++i) {
      char c = text[i];
      if (c == '\\') {
        if (!Unescape(text, i, word)) return false;
      } else if (quote && c == quote) {
        quote = 0;
      } else if (!quote && (c == '"' || c == '\'')) {
        quote = c;
      } else {
        word += c;
      }
    }
    if (quote) return false;
    words.push_back(std::move(word));
  }
}

// "$$" is a dollar; "$NAME" and "${NAME}" are variables systemd would replace.
bool ResolveDollars(std::string& word) {
  std::string resolved;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '$' || i + 1 >= word.size()) {
      resolved += word[i];
    } else if (word[i + 1] == '$') {
      resolved += '$';
      ++i;
    } else if (word[i + 1] == '{' || word[i + 1] == '_' || std::isalpha(static_cast<unsigned char>(word[i + 1]))) {
      return false;
    } else {
      resolved += '$';
    }
  }
  word = std::move(resolved);
  return true;
}

}  // namespace

bool UnitExecStartWords(std::string_view unitText, std::vector<std::string>& words, std::string& problem) {
  words.clear();
  problem.clear();
  constexpr std::string_view key = "ExecStart=";
  std::string_view line;
  for (std::string_view rest = unitText; !rest.empty();) {
    size_t end = rest.find('\n');
    std::string_view candidate = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!candidate.starts_with(key)) continue;
    if (!line.empty()) {
      problem = "has more than one ExecStart line";
      return false;
    }
    line = candidate.substr(key.size());
  }
  if (line.empty()) {
    problem = "has no ExecStart line";
    return false;
  }
  if (line.back() == '\\') {
    problem = "continues its ExecStart line on the next";
    return false;
  }
  std::string resolved;
  if (!ResolveSpecifiers(line, resolved, problem)) return false;
  if (!SplitUnitWords(resolved, words) || words.empty()) {
    words.clear();
    problem = "has an ExecStart line whose quotes or escapes systemd cannot read";
    return false;
  }
  for (size_t i = 1; i < words.size(); ++i)
    if (!ResolveDollars(words[i])) {
      words.clear();
      problem = "has a variable in its ExecStart line that systemd would replace";
      return false;
    }
  return true;
}

}  // namespace norv
