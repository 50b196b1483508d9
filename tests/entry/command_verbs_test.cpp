// /reload, /restart, /halt, /launch and /rotate as a user meets them: norvsvc copied
// into a scratch folder runs in verbose console mode over a small services
// folder of norvchild programs, and other norvsvc processes send it commands.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/utf8_path.h"
#include "common/test_support.h"
#include "program_copy.h"
#include "execution/command_channel.h"
#include "platform/exe_info.h"
#include "platform/file_lock.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/process_stop.h"
#include "platform/system_info.h"

namespace norv {
namespace {

using test::TRun;

std::string JsonQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

class CommandVerbsTest : public test::TProgramCopyTest {
 protected:
  std::string Services() const { return JoinPath({Temp.Path(), "services"}, true); }
  std::string CommandFolder() const { return CommandFolderOf(Services() + "cmd"); }
  std::string Log() const { return test::ReadFile(IncludeTrailingDelimiter(WorkPath) + "norvsvc.log"); }
  std::string Notes() const { return Temp.File("notes.txt"); }
  std::string PidFile() const { return Temp.File("web.pid"); }

  void WriteService(const std::string& name, const std::string& arguments, const std::string& extra = {}) const {
    test::WriteFile(Services() + name + ".service",
                    "{ \"Name\": " + JsonQuoted(name) + ", \"Level\": 10, \"Run\": " +
                        JsonQuoted("\"" + test::HelperProgram("norvchild") + "\" " + arguments) +
                        (extra.empty() ? "" : ", " + extra) + " }");
  }

  void StartConsole() { TProgramCopyTest::StartConsole("/verbose"); }
  void Quit() { QuitConsole(); }

  // The web program's pid once it has written it, waiting up to a minute.
  std::string AwaitPid() const {
    for (int i = 0; i < 3000; ++i) {
      std::string pid = test::ReadFile(PidFile());
      if (!pid.empty() && pid.back() == '\n') return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  // The /list block of one sub-service: its state line and its info line.
  std::string Listed(const std::string& name) const {
    TRun list = Run("/list");
    const std::size_t at = list.Output.find("\n" + name + " ");
    if (at == std::string::npos) return "not listed:\n" + list.Output;
    const std::size_t end = list.Output.find('\n', list.Output.find('\n', at + 1) + 1);
    return list.Output.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
  }
  // True once the JSON status shows `name` paused after its launch number
  // `launches`. /list alone cannot tell: for a moment after a /retry it may
  // still show the pause that came before it.
  bool PausedAfterLaunch(const std::string& name, unsigned launches) const {
    const std::string text = test::ReadFile(IncludeTrailingDelimiter(WorkPath) + "norvsvc-state.json");
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("subServices")) return false;
    for (const auto& s : doc["subServices"].GetArray()) {
      if (!s.HasMember("name") || s["name"] != name.c_str()) continue;
      return s.HasMember("restarts") && s["restarts"].IsUint() && s["restarts"].GetUint() + 1 == launches &&
             s["state"] == "Paused";
    }
    return false;
  }
  // Listed once the state file shows `expected`, which follows a change a
  // moment later (the state writer gathers a burst); what it shows after 30 s
  // otherwise.
  std::string ListedAs(const std::string& name, const std::string& expected) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string listed = Listed(name);
    while (listed != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      listed = Listed(name);
    }
    return listed;
  }
};

// Near misses of the command verbs run no command and touch no service:
// they show the help text, which lists the command verbs.
TEST_F(CommandVerbsTest, NearMissesShowTheHelp) {
  for (const char* word : {"/hal", "/halts", "/lanch", "/relaod", "/restrat", "/stpo", "/signa"}) {
    TRun run = Run(std::string(word) + " web");
    EXPECT_EQ(run.ExitCode, 0) << word;
    EXPECT_TRUE(run.Has("Try with one of the switches:")) << word << "\n" << run.Output;
    EXPECT_TRUE(run.Has("\n           /reload /restart /halt /launch /rotate /signal\n")) << run.Output;
    EXPECT_FALSE(run.Has("on Service '")) << word << ": a service verb ran\n" << run.Output;
  }
}

TEST_F(CommandVerbsTest, VerbsWithoutARunningSupervisorFailClearly) {
  struct TCase {
    std::string Arguments;
    std::string Message;
  } cases[] = {
      {"/halt web", "The command folder " + CommandFolder() + " does not exist"},
      {"/reload", "The command folder " + CommandFolder() + " does not exist"},
      {"/halt", "Syntax is norvsvc /halt \"<servicename>\""},
      {"/launch a b", "Syntax is norvsvc /launch \"<servicename>\""},
      {"/restart \"\"", "Syntax is norvsvc /restart \"<servicename>\""},
      {"/reload now", "Syntax is norvsvc /reload"},
      // no installed service runs: the console supervisor is asked, and is not there
      {"/retry", "The command folder " + CommandFolder() + " does not exist"},
      {"/resume", "The command folder " + CommandFolder() + " does not exist"},
      {"/retry now", "Syntax is norvsvc /retry"},
      {"/rotate", "The command folder " + CommandFolder() + " does not exist"},
      {"/rotate a b", "Syntax is norvsvc /rotate [\"<servicename>\"]"},
      {"/signal web SIGHUP", "The command folder " + CommandFolder() + " does not exist"},
      {"/signal web", "Syntax is norvsvc /signal \"<servicename>\" <SIGNAL>"},
      {"/signal web \"\"", "Syntax is norvsvc /signal \"<servicename>\" <SIGNAL>"},
      {"/signal web SIGHUP now", "Syntax is norvsvc /signal \"<servicename>\" <SIGNAL>"},
  };
  for (const TCase& c : cases) {
    TRun run = Run(c.Arguments);
    EXPECT_EQ(run.ExitCode, 1) << c.Arguments << "\n" << run.Output;
    EXPECT_TRUE(run.Has(c.Message)) << c.Arguments << "\n" << run.Output;
  }
  EXPECT_FALSE(DirectoryExists(CommandFolder())) << "a sender never creates the folder";
  test::WriteFile(JoinPath({WorkPath, "services", "norvsvc.settings"}, false), "{ \"CommandFile\": \"\" }");
  TRun none = Run("/reload");
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_TRUE(none.Has("No CommandFile is set: the running supervisor takes no commands")) << none.Output;
}

// A folder but no supervisor serving it (none ever ran, or one ended, even
// by a crash): the verb says so at once, sends nothing and fails.
TEST_F(CommandVerbsTest, VerbSaysAtOnceThatNoSupervisorRuns) {
  ASSERT_TRUE(CreatePrivateFolder(CommandFolder()));
  struct TCase {
    std::string Mark;
  } cases[] = {{"none"}, {"dropped"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mark);
    if (c.Mark == "dropped") {
      TFileLock ended;
      ASSERT_TRUE(ended.Hold(ServingMarkOf(CommandFolder())));
    }
    TRun run = Run("/reload");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(run.Has("/reload: no supervisor is running: none serves the command folder " + CommandFolder()))
        << run.Output;
    EXPECT_FALSE(run.Has("withdrawn")) << run.Output;
    for (const auto& entry : std::filesystem::directory_iterator(Utf8ToPath(CommandFolder())))
      EXPECT_EQ(PathToUtf8(entry.path().filename()), ".lock") << "no command is left behind";
  }
}

// A supervisor that holds its mark but does not answer (it hangs): the verb
// gives up after its bounded wait (30 s with no definitions to stop), says
// so, and withdraws its command.
TEST_F(CommandVerbsTest, VerbGivesUpWhenNobodyAnswers) {
  ASSERT_TRUE(CreatePrivateFolder(CommandFolder()));
  TFileLock hung;
  ASSERT_TRUE(hung.Hold(ServingMarkOf(CommandFolder())));
  const auto began = std::chrono::steady_clock::now();
  TRun run = Run("/launch web");
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_TRUE(run.Has("/launch: the supervisor did not take the command within 30 sec (is it running?); "
                      "the command is withdrawn"))
      << run.Output;
  EXPECT_GE(took, std::chrono::seconds(29));
  for (const auto& entry : std::filesystem::directory_iterator(Utf8ToPath(CommandFolder())))
    EXPECT_EQ(PathToUtf8(entry.path().filename()), ".lock") << "the command is withdrawn";
  EXPECT_NE(Log().find("/launch: the supervisor did not take the command"), std::string::npos) << Log();
}

// A program paused for good after an exit code it lists is launched again by
// /retry (and /resume) sent to the console supervisor, as the continue
// control does for the service.
TEST_F(CommandVerbsTest, RetryRelaunchesAPausedProgramInConsoleMode) {
  WriteService("web", "pidfile \"" + PidFile() + "\" 300", "\"AbortExitCodes\": [0]");
  StartConsole();
  std::string pid = AwaitPid();
  ASSERT_FALSE(pid.empty());
  unsigned launches = 1;
  for (const char* verb : {"/retry", "/resume"}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!PausedAfterLaunch("web", launches) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(PausedAfterLaunch("web", launches)) << Listed("web");
    ASSERT_TRUE(Listed("web").starts_with("web Paused\n")) << Listed("web");
    std::filesystem::remove(Utf8ToPath(PidFile()));
    TRun retry = Run(verb);
    EXPECT_EQ(retry.ExitCode, 0) << verb << "\n" << retry.Output;
    EXPECT_TRUE(retry.Has("\nRetry web\n")) << verb << "\n" << retry.Output;
    EXPECT_FALSE(retry.Has("SERVICE_CONTROL_CONTINUE")) << verb << "\n" << retry.Output;
    const std::string next = AwaitPid();
    EXPECT_FALSE(next.empty()) << verb << ": not launched again";
    EXPECT_NE(next, pid) << verb;
    pid = next;
    ++launches;
  }
  Quit();
  EXPECT_EQ(ConsoleRun.ExitCode, 0) << ConsoleRun.Output;
  EXPECT_NE(Log().find("Command [resume]: Retry web"), std::string::npos) << Log();
}

// One sub-service restarted, stopped and started again by name while two
// others keep exiting and coming back; two stops sent at once; bad commands.
TEST_F(CommandVerbsTest, OneSubServiceControlledWhileOthersFlap) {
  WriteService("web", "pidfile \"" + PidFile() + "\" 120000", "\"Notify\": " + JsonQuoted(Notes()));
  WriteService("flap1", "sleep 700 4", "\"RetryStableSec\": 1");
  WriteService("flap2", "sleep 700 4", "\"RetryStableSec\": 1");
  StartConsole();
  const std::string firstPid = AwaitPid();
  ASSERT_FALSE(firstPid.empty());

  // Restart: stopped politely, relaunched at once, no retry notification.
  std::filesystem::remove(Utf8ToPath(PidFile()));
  TRun restart = Run("/restart web");
  EXPECT_EQ(restart.ExitCode, 0) << restart.Output;
  EXPECT_TRUE(restart.Has("\nweb stopped and started again\n")) << restart.Output;
  const std::string secondPid = AwaitPid();
  EXPECT_FALSE(secondPid.empty());
  EXPECT_NE(secondPid, firstPid);
  EXPECT_EQ(test::ReadFile(Notes()).find("ExitRetry"), std::string::npos) << test::ReadFile(Notes());

  // Halt: stays stopped, with the message, while the others flap on.
  TRun halt = Run("/halt WEB");
  EXPECT_EQ(halt.ExitCode, 0) << halt.Output;
  EXPECT_TRUE(halt.Has("\nweb stopped by request\n")) << halt.Output;
  EXPECT_EQ(ListedAs("web", "web Stopped\n  stopped by request"), "web Stopped\n  stopped by request");

  // Two at once, from two processes.
  TRun one, two;
  std::thread a([&] { one = Run("/halt flap1"); });
  std::thread b([&] { two = Run("/halt flap2"); });
  a.join();
  b.join();
  EXPECT_EQ(one.ExitCode, 0) << one.Output;
  EXPECT_EQ(two.ExitCode, 0) << two.Output;
  EXPECT_TRUE(one.Has("\nflap1 stopped by request\n")) << one.Output;
  EXPECT_TRUE(two.Has("\nflap2 stopped by request\n")) << two.Output;
  // Left alone, they would have come back within their pauses by now.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(ListedAs("web", "web Stopped\n  stopped by request"), "web Stopped\n  stopped by request");
  EXPECT_EQ(ListedAs("flap1", "flap1 Stopped\n  stopped by request"), "flap1 Stopped\n  stopped by request");
  EXPECT_EQ(ListedAs("flap2", "flap2 Stopped\n  stopped by request"), "flap2 Stopped\n  stopped by request");

  std::filesystem::remove(Utf8ToPath(PidFile()));
  TRun launch = Run("/launch web");
  EXPECT_EQ(launch.ExitCode, 0) << launch.Output;
  EXPECT_TRUE(launch.Has("\nweb started\n")) << launch.Output;
  const std::string thirdPid = AwaitPid();
  EXPECT_FALSE(thirdPid.empty());
  EXPECT_NE(thirdPid, secondPid);

  // Bad input: a clear reply, exit code 1, nothing changes.
  TRun unknown = Run("/halt nosuch");
  EXPECT_EQ(unknown.ExitCode, 1) << unknown.Output;
  EXPECT_TRUE(unknown.Has("\nstop: unknown sub-service \"nosuch\": nothing done\n")) << unknown.Output;
  TRun longName = Run("/restart " + std::string(5000, 'w'));
  EXPECT_EQ(longName.ExitCode, 1) << longName.Output.substr(0, 500);
  EXPECT_TRUE(longName.Has("\nCommand refused: the command is longer than 4096 bytes\n"))
      << longName.Output.substr(0, 500);
  const std::string binary = NewCommandBase(UnixTimeMs());
  SendCommand(CommandFolder(), binary, std::string("stop \x01web", 9));
  TCommandReply refused;
  ASSERT_EQ(AwaitReply(CommandFolder(), binary, GetTickCount64Ms() + 60000, refused), TReplyWait::Answered);
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.Text, "Command refused: the command holds binary bytes");
  EXPECT_NE(Listed("web").find("web Running\n"), std::string::npos) << Listed("web");

  Quit();
  EXPECT_EQ(ConsoleRun.ExitCode, 0) << ConsoleRun.Output;
  const std::string log = Log();
  EXPECT_NE(log.find("Restart web: stopping it by request, then launching it again"), std::string::npos) << log;
  EXPECT_NE(log.find("Command [stop nosuch] failed: stop: unknown sub-service \"nosuch\": nothing done"),
            std::string::npos);
  EXPECT_NE(log.find("refused: the command holds binary bytes"), std::string::npos);
  EXPECT_NE(log.find("Command [stop flap1]: flap1 stopped by request"), std::string::npos);
  EXPECT_NE(log.find("Command [stop flap2]: flap2 stopped by request"), std::string::npos);
}

// The numbers of the "tick N" lines of `text`, in order.
std::vector<long> TickNumbers(const std::string& text) {
  std::vector<long> numbers;
  for (const std::string& line : SplitText(text, '\n'))
    if (line.starts_with("tick ")) numbers.push_back(std::stol(line.substr(5)));
  return numbers;
}

// /rotate with a name rotates that sub-service's output while its program
// goes on writing; without one, every output and the supervisor's own log.
// No line is lost or cut between the files.
TEST_F(CommandVerbsTest, RotateMovesTheOutputAsideWhileTheProgramWrites) {
  const std::string out = Temp.File("web.out");
  WriteService("web", "tick 20 0", "\"RedirectLogFile\": " + JsonQuoted(out));
  WriteService("quiet", "sleep 120000");
  StartConsole();
  const auto grows = [](const std::string& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (test::ReadFile(file).find("tick") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return test::ReadFile(file).find("tick") != std::string::npos;
  };
  ASSERT_TRUE(grows(out));

  TRun one = Run("/rotate web");
  EXPECT_EQ(one.ExitCode, 0) << one.Output;
  EXPECT_TRUE(one.Has("\nRotate: web: " + out + " rotated\n")) << one.Output;
  ASSERT_TRUE(grows(out));

  TRun all = Run("/rotate");
  EXPECT_EQ(all.ExitCode, 0) << all.Output;
  EXPECT_TRUE(all.Has("web: " + out + " rotated")) << all.Output;
  EXPECT_FALSE(all.Has("quiet:")) << "a sub-service without an output file is not named\n" << all.Output;
  const std::string ownLog = IncludeTrailingDelimiter(WorkPath) + "norvsvc.log";
  EXPECT_TRUE(all.Has("supervisor log: " + ownLog + " rotated")) << all.Output;
  ASSERT_TRUE(grows(out));

  TRun unknown = Run("/rotate nosuch");
  EXPECT_EQ(unknown.ExitCode, 1) << unknown.Output;
  EXPECT_TRUE(unknown.Has("\nrotate: unknown sub-service \"nosuch\": nothing done\n")) << unknown.Output;

  Quit();
  EXPECT_EQ(ConsoleRun.ExitCode, 0) << ConsoleRun.Output;
  const std::vector<long> older = TickNumbers(test::ReadFile(out + ".2"));
  const std::vector<long> newer = TickNumbers(test::ReadFile(out + ".1"));
  const std::vector<long> current = TickNumbers(test::ReadFile(out));
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(newer.empty());
  ASSERT_FALSE(current.empty());
  std::vector<long> numbers = older;
  numbers.insert(numbers.end(), newer.begin(), newer.end());
  numbers.insert(numbers.end(), current.begin(), current.end());
  for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], long(i + 1)) << "a line lost or cut at " << i;
  EXPECT_NE(test::ReadFile(IncludeTrailingDelimiter(WorkPath) + "norvsvc.1.log").find("Command [rotate web]"),
            std::string::npos);
}

// /signal sends the named signal to the running program of that sub-service,
// which goes on running. Windows: WM_QUIT; the console events are shown by
// the command tests (under Wine, a Ctrl+C from a supervisor that has a
// console of its own does not reach the program).
TEST_F(CommandVerbsTest, SignalReachesTheProgram) {
  const std::string record = Temp.File("signals.txt");
  const std::string signal = PathDelimiter() == '\\' ? "Quit" : "SIGHUP";
  WriteService("web", "signals \"" + record + "\" 120000", "\"StopRunAbortTimeoutSec\": 2");
  StartConsole();
  const auto recorded = [&](const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (test::ReadFile(record) != expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return test::ReadFile(record) == expected;
  };
  ASSERT_TRUE(recorded("ready\n")) << test::ReadFile(record);

  TRun sent = Run("/signal web " + signal);
  EXPECT_EQ(sent.ExitCode, 0) << sent.Output;
  EXPECT_TRUE(sent.Has("\n" + signal + " sent to web\n")) << sent.Output;
  EXPECT_TRUE(recorded("ready\n" + signal + "\n")) << test::ReadFile(record);

  TRun unknown = Run("/signal web SIGBOGUS");
  EXPECT_EQ(unknown.ExitCode, 1) << unknown.Output;
  EXPECT_TRUE(unknown.Has("signal: unknown signal \"SIGBOGUS\" (")) << unknown.Output;

  Quit();
  EXPECT_EQ(ConsoleRun.ExitCode, 0) << ConsoleRun.Output;
  EXPECT_NE(Log().find("Command [signal web " + signal + "]: " + signal + " sent to web"), std::string::npos);
}

}  // namespace
}  // namespace norv
