// Action strings ("exec:tool -a=1", "sleep,exec:tool", "http://host/health"):
// their kinds, the contexts they run in, and how one string is taken apart
// into kinds, a parameter, a target and an expected result. Pure text work;
// running an action is actions.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

/// What one action does. The order is the one of the definition files' docs.
enum TActionKind : std::uint8_t {
  aaExec,     ///< launch a program, do not wait
  aaWait,     ///< launch a program and wait for its exit code
  aaStart,    ///< run the main program under a keep-alive runner
  aaStop,     ///< stop what aaStart started
  aaHttp,     ///< HTTP GET probe
  aaHttps,    ///< HTTPS GET probe
  aaSleep,    ///< pause
  aaService,  ///< drive a system service
  aaTcp,      ///< TCP connection probe
  aaSignal,   ///< a named signal to the sub-service's running program
};
constexpr int ActionKindCount = aaSignal + 1;

/// Why an action runs.
enum TActionContext : std::uint8_t { acDoStart, acDoStop, acDoWatch };

/// "Exec", "Wait", "Start", "Stop", "Http", "Https", "Sleep", "Service", "Tcp",
/// "Signal".
const char* ActionKindName(TActionKind kind);
/// "DoStart", "DoStop", "DoWatch".
const char* ActionContextName(TActionContext context);
/// Start runs every kind but stop, stop every kind but start, a watch neither.
bool ActionKindAllowed(TActionContext context, TActionKind kind);

/// One action string taken apart for a context.
struct TParsedAction {
  std::vector<TActionKind> Kinds;  ///< alternatives, in the order written
  std::string Parameter;           ///< everything after the first ':'
  std::string KindNames;           ///< the accepted names as written, joined by ','
};

/// Splits `action` at its first ':' into kind names (split at ',', compared
/// without ASCII case and not trimmed) and the parameter. Names that match no
/// kind, and kinds the context does not allow, are dropped silently.
TParsedAction ParseAction(std::string_view action, TActionContext context);

/// The kinds that wait for readiness in a Start list when ReadyTimeoutSec
/// asks for it: tcp, http, https and service.
bool IsReadinessKind(TActionKind kind);
/// One of the action's kinds is a readiness kind.
bool IsReadinessProbe(const TParsedAction& action);

/// The integer rule of actions: optional leading blanks and control
/// characters, an optional sign that blanks may follow, at least one digit and
/// nothing after the digits, within 32 bits. False (value untouched) otherwise.
bool ParseActionInteger(std::string_view text, std::int32_t& value);

/// What one kind acts on.
struct TActionTarget {
  std::string Target;       ///< the parameter without "=<expected>"; `run` when that is empty
  std::string CommandLine;  ///< launching kinds: the target with '/' as the platform delimiter in its program part; else Target
  std::int32_t Expected = 0;
};

/// The target of `kind` from an expanded parameter: split at the last '='
/// when what follows is an integer; an empty target ("=1") is `run`. A missing
/// or negative expected result becomes 0 (exec, wait, start, stop, tcp), 200
/// (http, https) or 4, running (service).
TActionTarget PrepareTarget(TActionKind kind, std::string_view parameter, const std::string& run);

/// `text` with every '/' replaced by the platform's path delimiter.
std::string WithPlatformDelimiters(std::string_view text);
/// Command line `cmd` with the platform's path delimiter for '/' in its
/// program part only (the first word: up to the closing quote of a leading
/// double quote, else up to the first space or tab); the arguments stay as
/// they are, so that switches ("cmd /c") and URLs reach the program.
std::string WithPlatformDelimitersInProgram(std::string_view cmd);

}  // namespace norv
