// The verbs that send commands to a running supervisor sit beside the
// daemon's own, which are matched by first letter or by a few leading
// letters. A misspelt command verb must never reach one of the verbs that act
// on the whole service (stop, start, install, uninstall, kill...): this table
// writes down what each near miss selects.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "daemon/daemon.h"
#include "supervisor/supervisor_verbs.h"

namespace norv {
namespace {

using V = TSupervisorVerb;

struct TSelected {
  std::optional<TSupervisorVerb> Supervisor;  // the supervisor's verb, tried first
  TExecuteCommandLineCmd Daemon = cNone;      // else the daemon's
};

TSelected Select(std::string_view word) {
  bool hasPrefix = false;
  std::string_view rest = StripSwitchPrefix(word, hasPrefix);
  TSelected selected;
  if (!hasPrefix) return selected;
  selected.Supervisor = MatchSupervisorVerb(rest);
  if (!selected.Supervisor) selected.Daemon = MatchVerb(rest);
  return selected;
}

bool ServiceWide(TExecuteCommandLineCmd verb) {
  switch (verb) {
    case cStart: case cStop: case cInstall: case cUninstall: case cKill: case cSilentKill: case cFork:
    case cConsole: case cVerbose:
      return true;
    default:
      return false;
  }
}

TEST(CommandVerbWordsTest, NearMissesNeverReachAServiceWideVerb) {
  struct TCase {
    const char* Word;
    std::optional<TSupervisorVerb> Supervisor;
    TExecuteCommandLineCmd Daemon;  // when no supervisor verb
  } cases[] = {
      // The verbs themselves, whole words in any case.
      {"/halt", V::Halt, cNone},         {"-HALT", V::Halt, cNone},
      {"/launch", V::Launch, cNone},     {"--Launch", V::Launch, cNone},
      {"/reload", V::Reload, cNone},     {"/RELOAD", V::Reload, cNone},
      {"/restart", V::Restart, cNone},   {"/ReStart", V::Restart, cNone},
      {"/rotate", V::Rotate, cNone},     {"-ROTATE", V::Rotate, cNone},
      {"/signal", V::Signal, cNone},     {"/SIGNAL", V::Signal, cNone},
      // Near misses: help (H, or nothing matched), or run, which only shows the help.
      {"/hal", std::nullopt, cHelp},     {"/halts", std::nullopt, cHelp},
      {"/hlt", std::nullopt, cHelp},     {"/halt-web", std::nullopt, cHelp},
      {"/lanch", std::nullopt, cNone},   {"/launc", std::nullopt, cNone},
      {"/launches", std::nullopt, cNone}, {"/luanch", std::nullopt, cNone},
      {"/relaod", std::nullopt, cRun},   {"/reloa", std::nullopt, cRun},
      {"/reloads", std::nullopt, cRun},  {"/rload", std::nullopt, cRun},
      {"/restrat", std::nullopt, cRun},  {"/restar", std::nullopt, cRun},
      {"/restarts", std::nullopt, cRun}, {"/rstart", std::nullopt, cRun},
      {"/rotat", std::nullopt, cRun},    {"/rotates", std::nullopt, cRun},
      {"/stpo", std::nullopt, cNone},    {"/sotp", std::nullopt, cNone},
      {"/signa", std::nullopt, cNone},   {"/signals", std::nullopt, cNone},
      {"/sginal", std::nullopt, cNone},  {"/sigal", std::nullopt, cNone},
      // The older supervisor verbs keep their prefix rule.
      {"/retry", V::Retry, cNone},       {"/resume", V::Resume, cNone},
      {"/listing", V::List, cNone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Word);
    TSelected selected = Select(c.Word);
    EXPECT_EQ(selected.Supervisor, c.Supervisor);
    if (!c.Supervisor) {
      EXPECT_EQ(selected.Daemon, c.Daemon) << VerbName(selected.Daemon);
    }
    EXPECT_FALSE(ServiceWide(selected.Daemon)) << VerbName(selected.Daemon);
  }
}

// The daemon's own words keep what they select; these are not near misses of
// a command verb (a first letter U still uninstalls, as it always did).
TEST(CommandVerbWordsTest, DaemonWordsKeepTheirMeaning) {
  struct TCase {
    const char* Word;
    TExecuteCommandLineCmd Daemon;
  } cases[] = {
      {"/stop", cStop}, {"/start", cStart}, {"/status", cState}, {"/unstall", cUninstall}, {"/run", cRun},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Word);
    TSelected selected = Select(c.Word);
    EXPECT_EQ(selected.Supervisor, std::nullopt);
    EXPECT_EQ(selected.Daemon, c.Daemon) << VerbName(selected.Daemon);
  }
}

}  // namespace
}  // namespace norv
