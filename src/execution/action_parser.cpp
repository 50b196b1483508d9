/*
 * Parses action texts of the form "Kind[,Kind...][:parameter]" for the start, stop and watch
 * contexts, and turns a parameter into a target and an expected value. ParseAction keeps only
 * known kinds that the context allows. PrepareTarget then splits off a trailing "=number", falls
 * back to the run command when the target is empty, and for launching kinds converts slashes in
 * the program part to the platform delimiter.
 */
#include "execution/action_parser.h"

#include <algorithm>
#include <limits>

#include "platform/paths.h"
#include "base/service_state.h"
#include "base/text.h"

namespace norv {

namespace {

// FindKind casts the index to TActionKind, so the order must follow the enumeration.
constexpr const char* KindNames[ActionKindCount] = {"Exec",  "Wait",  "Start",   "Stop", "Http",
                                                    "Https", "Sleep", "Service", "Tcp",  "Signal"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool FindKind(std::string_view name, TActionKind& kind) {
  for (int i = 0; i < ActionKindCount; ++i) {
    if (SameText(name, KindNames[i])) {
      kind = static_cast<TActionKind>(i);
      return true;
    }
  }
  return false;
}

bool IsLaunchingKind(TActionKind kind) {
  return kind == aaExec || kind == aaWait || kind == aaStart || kind == aaStop;
}

// Used when no non-negative number follows '=': HTTP and HTTPS expect status 200, Service expects
// the running state, and every other kind expects 0.
std::int32_t DefaultExpected(TActionKind kind) {
  switch (kind) {
    case aaHttp:
    case aaHttps: return 200;
    case aaService: return ssRunning;
    default: return 0;
  }
}

}  // namespace

const char* ActionKindName(TActionKind kind) { return kind < ActionKindCount ? KindNames[kind] : "?"; }

const char* ActionContextName(TActionContext context) {
  switch (context) {
    case acDoStart: return "DoStart";
    case acDoStop: return "DoStop";
    case acDoWatch: return "DoWatch";
  }
  return "?";
}

bool ActionKindAllowed(TActionContext context, TActionKind kind) {
  switch (context) {
    // Each context refuses the kinds that would contradict it; Watch refuses both Start and Stop.
    case acDoStart: return kind != aaStop;
    case acDoStop: return kind != aaStart;
    case acDoWatch: return kind != aaStart && kind != aaStop;
  }
  return false;
}

TParsedAction ParseAction(std::string_view action, TActionContext context) {
  TParsedAction parsed;
  // Only the first colon separates: "Tcp,Http:localhost:80" gives kinds Tcp and Http and parameter
  // "localhost:80".
  size_t colon = action.find(':');
  std::string_view names = action.substr(0, colon);
  if (colon != std::string_view::npos) parsed.Parameter = std::string(action.substr(colon + 1));
  for (const std::string& name : SplitText(names, ',')) {
    TActionKind kind;
    // Unknown or disallowed names are dropped without error; KindNames keeps the accepted names as
    // written.
    if (!FindKind(name, kind) || !ActionKindAllowed(context, kind)) continue;
    parsed.Kinds.push_back(kind);
    if (!parsed.KindNames.empty()) parsed.KindNames += ',';
    parsed.KindNames += name;
  }
  return parsed;
}

bool ParseActionInteger(std::string_view text, std::int32_t& value) {
  // Leading bytes up to space are skipped, but after a sign only spaces and tabs; trailing blanks,
  // or no digits at all, fail.
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
    while (i < text.size() && IsBlank(text[i])) ++i;
  }
  if (i == text.size()) return false;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    // The magnitude may reach 2147483648 so that "-2147483648" parses; the check below then
    // rejects a positive "2147483648".
    if (magnitude > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return false;
  }
  std::int64_t result = negative ? -magnitude : magnitude;
  if (result > std::numeric_limits<std::int32_t>::max()) return false;
  value = static_cast<std::int32_t>(result);
  return true;
}

bool IsReadinessKind(TActionKind kind) {
  return kind == aaTcp || kind == aaHttp || kind == aaHttps || kind == aaService;
}

bool IsReadinessProbe(const TParsedAction& action) {
  for (TActionKind kind : action.Kinds)
    if (IsReadinessKind(kind)) return true;
  return false;
}

std::string WithPlatformDelimiters(std::string_view text) {
  std::string result(text);
  const char delimiter = PathDelimiter();
  if (delimiter != '/')
    for (char& c : result)
      if (c == '/') c = delimiter;
  return result;
}

std::string WithPlatformDelimitersInProgram(std::string_view cmd) {
  size_t end = 0;
  // A quoted program ends at its closing quote, or at the end when the quote is unclosed; an
  // unquoted one ends at the first space or tab.
  if (!cmd.empty() && cmd[0] == '"') {
    end = cmd.find('"', 1);
    end = end == std::string_view::npos ? cmd.size() : end + 1;
  } else {
    end = std::min(cmd.find_first_of(" \t"), cmd.size());
  }
  // Where the delimiter is a backslash, "bin/tool -o a/b" becomes "bin\tool -o a/b", so the
  // arguments keep their slashes.
  return WithPlatformDelimiters(cmd.substr(0, end)) + std::string(cmd.substr(end));
}

TActionTarget PrepareTarget(TActionKind kind, std::string_view parameter, const std::string& run) {
  TActionTarget t;
  t.Expected = -1;
  // The last '=' is used, and only when a number follows it: "host:80=404" gives target "host:80"
  // expecting 404, while "x?a=b" stays whole.
  size_t equals = parameter.rfind('=');
  std::int32_t expected;
  // "=1" alone is an empty target, hence the Run command, expecting 1.
  if (equals != std::string_view::npos && ParseActionInteger(parameter.substr(equals + 1), expected)) {
    t.Target = std::string(parameter.substr(0, equals));
    t.Expected = expected;
  } else {
    t.Target = std::string(parameter);
  }
  if (t.Target.empty()) t.Target = run;
  // A negative number after '=' also leaves Expected below zero, so the kind's default applies.
  if (t.Expected < 0) t.Expected = DefaultExpected(kind);
  // Only launching kinds get platform delimiters, and only in the program part.
  t.CommandLine = IsLaunchingKind(kind) ? WithPlatformDelimitersInProgram(t.Target) : t.Target;
  return t;
}

}  // namespace norv
