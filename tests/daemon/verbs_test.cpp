/*
 * Checks how a command-line word becomes a daemon verb. StripSwitchPrefix removes the prefix and
 * reports whether there was one. MatchVerb maps the rest to a TExecuteCommandLineCmd, and VerbName
 * gives each verb's display name. A word with no prefix never selects a verb.
 */
#include <gtest/gtest.h>

#include "daemon/daemon.h"

namespace norv {
namespace {

struct VerbCase {
  const char* Text;  // the command-line word, prefix included
  TExecuteCommandLineCmd Verb;
};

// The word as the command line sees it: the prefix is stripped, then matched.
TExecuteCommandLineCmd VerbOf(std::string_view word) {
  bool hasPrefix = false;
  std::string_view rest = StripSwitchPrefix(word, hasPrefix);
  // Returns cNone before any matching, which is why "install" selects nothing.
  return hasPrefix ? MatchVerb(rest) : cNone;
}

// Matching ignores case and is not exact spelling: "/hello", "/retry" and "/check" pick cHelp,
// cRun and cConsole. Short or unclear words such as "/s", "/sta", "/v" and "/silent" pick none.
// "---help" fails because only one optional hyphen may follow the first prefix character.
TEST(VerbsTest, WordsSelectVerbs) {
  const VerbCase cases[] = {
      {"/help", cHelp},          {"-H", cHelp},
      {"--help", cHelp},         {"/hello", cHelp},
      {"/-help", cHelp},         {"/install", cInstall},
      {"/run", cRun},            {"/retry", cRun},
      {"/fork", cFork},          {"/uninstall", cUninstall},
      {"/console", cConsole},    {"-c", cConsole},
      {"/C", cConsole},          {"/check", cConsole},
      {"/kill", cKill},          {"/version", cVersion},
      {"/VERSION", cVersion},    {"/verbose", cVerbose},
      {"/verbosity", cVerbose},  {"/start", cStart},
      {"/starting", cStart},     {"/stop", cStop},
      {"/state", cState},        {"/status", cState},
      {"/silentkill", cSilentKill}, {"/SilentKiller", cSilentKill},
      {"/silent", cNone},        {"/v", cNone},
      {"/s", cNone},             {"/sta", cNone},
      {"/list", cNone},          {"install", cNone},
      {"", cNone},               {"/", cNone},
      {"--", cNone},             {"---help", cNone},
  };
  for (const VerbCase& c : cases) EXPECT_EQ(VerbOf(c.Text), c.Verb) << "word: " << c.Text;
}

TEST(VerbsTest, PrefixIsOneSlashOrHyphenThenOptionalHyphen) {
  bool hasPrefix = false;
  EXPECT_EQ(StripSwitchPrefix("--state", hasPrefix), "state");
  EXPECT_TRUE(hasPrefix);
  EXPECT_EQ(StripSwitchPrefix("/-state", hasPrefix), "state");
  // Only a hyphen may follow the first prefix character, so the second slash stays in the rest.
  EXPECT_EQ(StripSwitchPrefix("//state", hasPrefix), "/state");
  EXPECT_EQ(StripSwitchPrefix("state", hasPrefix), "state");
  // hasPrefix is reset on a plain word, not left true from the call before.
  EXPECT_FALSE(hasPrefix);
}

TEST(VerbsTest, NamesDropTheLowerCasePrefix) {
  const char* const expected[] = {"None", "Version", "Verbose", "Start", "Stop",      "State",   "SilentKill",
                                  "Help", "Install", "Run",     "Fork",  "Uninstall", "Console", "Kill"};
  // The enumerator value indexes expected directly, so this holds only while cNone is 0 and the
  // verbs run in this order up to cKill.
  for (int v = cNone; v <= cKill; ++v)
    EXPECT_STREQ(VerbName(static_cast<TExecuteCommandLineCmd>(v)), expected[v]);
}

}  // namespace
}  // namespace norv
