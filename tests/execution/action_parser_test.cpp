/*
 * Table tests fix how an action string splits into kinds, a parameter and the names it was written
 * with in each context. They also fix how an integer after '=' is read and how a parameter becomes
 * a target, an expected result and a command line. The names of kinds and contexts are checked
 * too. Each row runs under SCOPED_TRACE, so a failure names the input and context that broke.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execution/action_parser.h"
#include "platform/paths.h"

namespace norv {
namespace {

// One row: the action text, the context it is parsed in, the kinds expected in their written
// order, the parameter, and the accepted names joined by commas as they were written.
struct TParseCase {
  std::string Action;
  TActionContext Context;
  std::vector<TActionKind> Kinds;
  std::string Parameter;
  std::string Names;
};

TEST(ActionParserTest, KindsParameterAndNames) {
  const std::vector<TParseCase> cases = {
      {"start", acDoStart, {aaStart}, "", "start"},
      {"stop", acDoStop, {aaStop}, "", "stop"},
      {"stop", acDoStart, {}, "", ""},
      {"start", acDoStop, {}, "", ""},
      {"start", acDoWatch, {}, "", ""},
      {"stop:x", acDoWatch, {}, "x", ""},
      {"exec:tool.exe -a=1", acDoStart, {aaExec}, "tool.exe -a=1", "exec"},
      {"EXEC:tool", acDoWatch, {aaExec}, "tool", "EXEC"},
      {"sleep,exec:tool.exe", acDoStart, {aaSleep, aaExec}, "tool.exe", "sleep,exec"},
      // Names are not trimmed: " wait" matches nothing.
      {"exec, wait:tool.exe", acDoStart, {aaExec}, "tool.exe", "exec"},
      {"foo:bar", acDoStart, {}, "bar", ""},
      {",,exec,:x", acDoStart, {aaExec}, "x", "exec"},
      {"http://127.0.0.1:8080/health", acDoWatch, {aaHttp}, "//127.0.0.1:8080/health", "http"},
      {"HTTPS://host/a:b", acDoWatch, {aaHttps}, "//host/a:b", "HTTPS"},
      {"service:Spooler=1", acDoStop, {aaService}, "Spooler=1", "service"},
      {"wait:a:b:c", acDoStart, {aaWait}, "a:b:c", "wait"},
      {"tcp:[::1]:5432", acDoWatch, {aaTcp}, "[::1]:5432", "tcp"},
      // A signal is at home in every list.
      {"signal:SIGHUP", acDoStart, {aaSignal}, "SIGHUP", "signal"},
      {"Signal:CtrlBreak", acDoStop, {aaSignal}, "CtrlBreak", "Signal"},
      {"SIGNAL:SIGUSR1", acDoWatch, {aaSignal}, "SIGUSR1", "SIGNAL"},
      {"", acDoStart, {}, "", ""},
      {":x", acDoStart, {}, "x", ""},
  };
  // Every row is checked on all three outputs, so a kind that is rejected must also leave its name
  // out of KindNames.
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(c.Action + " in " + ActionContextName(c.Context));
    TParsedAction parsed = ParseAction(c.Action, c.Context);
    EXPECT_EQ(parsed.Kinds, c.Kinds);
    EXPECT_EQ(parsed.Parameter, c.Parameter);
    EXPECT_EQ(parsed.KindNames, c.Names);
  }
}

// Leading whitespace and control characters, including "\x01", are skipped. One sign may be
// followed by more of them. Then only decimal digits may follow, up to the end, and the value must
// fit in int32. Trailing space, a hex prefix, a fraction, a second sign or text all fail.
TEST(ActionParserTest, IntegerRule) {
  struct TCase {
    std::string Text;
    bool Valid;
    std::int32_t Value;
  };
  const std::vector<TCase> cases = {
      {"0", true, 0},          {"250", true, 250},
      {"  12", true, 12},      {"\t\r\n\x01-5", true, -5},
      {"- 5", true, -5},       {"+ \t7", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0}, {"99999999999999999999", false, 0},
      {"12 ", false, 0},       {"1x", false, 0},
      {"x1", false, 0},        {"", false, 0},
      {"-", false, 0},         {"  ", false, 0},
      {"0x10", false, 0},      {"1.5", false, 0},
      {"--1", false, 0},       {"abc", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("[" + c.Text + "]");
    // The output starts at 123 so that each failing row also proves a failed parse leaves it
    // untouched.
    std::int32_t value = 123;
    EXPECT_EQ(ParseActionInteger(c.Text, value), c.Valid);
    EXPECT_EQ(value, c.Valid ? c.Value : 123);
  }
}

// The split is at the last '=' and only when what follows is a valid integer: "a=b=3" gives "a=b"
// and 3, but "a=3=b" stays whole. A negative number or no number gives the kind's default: 200 for
// Http and Https, 4 for Service, and 0 for the rest. That is why "Spooler=-1" expects 4. An empty
// part before '=', or an empty parameter, takes the run command as the target.
TEST(ActionParserTest, TargetAndExpectedResult) {
  struct TCase {
    TActionKind Kind;
    std::string Parameter;
    std::string Target;
    std::int32_t Expected;
  };
  const std::vector<TCase> cases = {
      {aaExec, "tool.exe -a=1", "tool.exe -a", 1},
      {aaExec, "tool.exe -a=x", "tool.exe -a=x", 0},
      {aaWait, "tool.exe", "tool.exe", 0},
      {aaWait, "a=b=3", "a=b", 3},
      {aaWait, "a=3=b", "a=3=b", 0},
      {aaWait, "tool= 7", "tool", 7},
      {aaWait, "tool=-3", "tool", 0},  // a negative expectation cannot be asked for
      // Nothing before the '=': the Run command, expecting the number.
      {aaWait, "=5", "run-command", 5},
      {aaExec, "=1", "run-command", 1},
      {aaTcp, "=1", "run-command", 1},
      {aaHttp, "=404", "run-command", 404},
      {aaService, "= 1", "run-command", 1},
      {aaStop, "=0", "run-command", 0},
      {aaExec, "", "run-command", 0},
      {aaExec, "=x", "=x", 0},
      {aaHttp, "//h/health", "//h/health", 200},
      {aaHttps, "//h/health=404", "//h/health", 404},
      {aaHttp, "//h/q?a=b", "//h/q?a=b", 200},
      {aaTcp, "db:5432", "db:5432", 0},
      {aaTcp, "[::1]:80=1", "[::1]:80", 1},
      {aaService, "Spooler", "Spooler", 4},
      {aaService, "Spooler=1", "Spooler", 1},
      {aaService, "Spooler=-1", "Spooler", 4},
      {aaStart, "", "run-command", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(ActionKindName(c.Kind)) + " [" + c.Parameter + "]");
    // The third argument is the run command, used when the target part is empty.
    TActionTarget t = PrepareTarget(c.Kind, c.Parameter, "run-command");
    EXPECT_EQ(t.Target, c.Target);
    EXPECT_EQ(t.Expected, c.Expected);
  }
}

// For exec, wait, start and stop, Target keeps the text as written, so a stop can compare it with
// the start. CommandLine gets the platform delimiter only in the program part.
TEST(ActionParserTest, LaunchingKindsUseThePlatformDelimiter) {
  const std::string d(1, PathDelimiter());
  for (TActionKind kind : {aaExec, aaWait, aaStart, aaStop}) {
    TActionTarget t = PrepareTarget(kind, "tools/tool.exe /q", "");
    EXPECT_EQ(t.Target, "tools/tool.exe /q");  // what start stores and stop compares
    EXPECT_EQ(t.CommandLine, "tools" + d + "tool.exe /q");  // the switch stays a switch
  }
  // Non-launching kinds keep their command line exactly as written, slashes included.
  EXPECT_EQ(PrepareTarget(aaHttp, "//h/a/b", "").CommandLine, "//h/a/b");
  EXPECT_EQ(PrepareTarget(aaService, "a/b", "").CommandLine, "a/b");
}

// Names follow the enum order. The ASSERT on the count stops the loop from indexing past the table
// when a kind is added.
TEST(ActionParserTest, NamesOfKindsAndContexts) {
  const std::vector<std::string> kinds = {"Exec", "Wait", "Start", "Stop", "Http", "Https", "Sleep", "Service", "Tcp", "Signal"};
  ASSERT_EQ(kinds.size(), std::size_t(ActionKindCount));
  for (int i = 0; i < ActionKindCount; ++i) EXPECT_EQ(ActionKindName(static_cast<TActionKind>(i)), kinds[i]);
  EXPECT_STREQ(ActionContextName(acDoStart), "DoStart");
  EXPECT_STREQ(ActionContextName(acDoStop), "DoStop");
  EXPECT_STREQ(ActionContextName(acDoWatch), "DoWatch");
}

// Only the program part of a launching action takes the platform's
// delimiter: switches ("/c") and URLs reach the program as written.
TEST(ActionParserTest, CommandLineChangesOnlyTheProgramPart) {
  // The program part ends at the first space or tab. A quoted program ends at its closing quote
  // instead, and an unclosed quote takes the whole string.
  struct {
    std::string Target;
    std::string Program;  // as written; its '/' become the platform's delimiter
    std::string Rest;
  } cases[] = {
      {"C:/tools/prog.exe /c a/b", "C:/tools/prog.exe", " /c a/b"},
      {"\"C:/my tools/p.exe\" /q http://host/x", "\"C:/my tools/p.exe\"", " /q http://host/x"},
      {"cmd /c exit 3", "cmd", " /c exit 3"},
      {"bin/prog\t/x", "bin/prog", "\t/x"},
      {"\"never/closed /x", "\"never/closed /x", ""},
  };
  for (const auto& c : cases) {
    std::string program = c.Program;
    // The expected line is built by turning only the program part's '/' into the delimiter, as the
    // code under test must.
    for (char& ch : program)
      if (ch == '/') ch = PathDelimiter();
    EXPECT_EQ(PrepareTarget(aaExec, c.Target, "").CommandLine, program + c.Rest) << c.Target;
    // The same text under Http must come back unchanged, which shows that the conversion depends
    // on the kind.
    EXPECT_EQ(PrepareTarget(aaHttp, c.Target, "").CommandLine, c.Target) << "not a launching kind";
  }
}

}  // namespace
}  // namespace norv
