// The daemon's verbs: their names and how a command-line word selects one.
#include "daemon/daemon.h"

#include "base/text.h"

namespace norv {

namespace {

const char* const kVerbNames[] = {"None", "Version", "Verbose", "Start", "Stop",      "State",   "SilentKill",
                                  "Help", "Install", "Run",     "Fork",  "Uninstall", "Console", "Kill"};

// Tested first, so that /c, /check and /console all select console mode.
struct TFirstLetterVerb {
  char Letter;
  TExecuteCommandLineCmd Verb;
};
constexpr TFirstLetterVerb kFirstLetterVerbs[] = {{'H', cHelp},      {'I', cInstall}, {'R', cRun},  {'F', cFork},
                                                  {'U', cUninstall}, {'C', cConsole}, {'K', cKill}};

// Only these letters must match: /status gives cState, /verbosity cVerbose.
struct TPrefixVerb {
  std::string_view Prefix;
  TExecuteCommandLineCmd Verb;
};
constexpr TPrefixVerb kPrefixVerbs[] = {{"VERS", cVersion}, {"VERB", cVerbose}, {"START", cStart},
                                        {"STOP", cStop},    {"STAT", cState},   {"SILENTK", cSilentKill}};

}  // namespace

const char* VerbName(TExecuteCommandLineCmd verb) {
  return verb < std::size(kVerbNames) ? kVerbNames[verb] : kVerbNames[cNone];
}

TExecuteCommandLineCmd MatchVerb(std::string_view rest) {
  if (rest.empty()) return cNone;
  char first = UpperChar(rest.front());
  for (const auto& v : kFirstLetterVerbs)
    if (v.Letter == first) return v.Verb;
  for (const auto& v : kPrefixVerbs)
    if (StartsWithText(rest, v.Prefix)) return v.Verb;
  return cNone;
}

std::string_view StripSwitchPrefix(std::string_view text, bool& hasPrefix) {
  hasPrefix = !text.empty() && (text.front() == '-' || text.front() == '/');
  if (!hasPrefix) return text;
  text.remove_prefix(1);
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return text;
}

}  // namespace norv
