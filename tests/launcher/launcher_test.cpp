/*
 * Tests RunCommand and RunAndCapture, which start a command line (mostly the norvchild helper in
 * some mode), optionally wait, and report the exit code: -2 when no program could be started and
 * -1 when the line is refused. RunAndCapture passes output to a callback in chunks tagged with the
 * process id. Empty-text calls announce the process, follow each read and close the run. A true
 * return asks the launch to stop. Its arguments are the code out-parameter, callback, wait limit,
 * whether to keep output, environment block, working folder, run flags and options.
 */
#include "platform/launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "launcher/child_program.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "common/special_files.h"
#include "platform/files.h"

namespace norv::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

// Appends a newline to each given line, which is the form the helper's line-by-line output takes
// here.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\n";
  return text;
}

// A full path to a missing file and a bare name not on the search path must both give -2. This
// holds for waited, unwaited and captured runs alike, and the answer must come quickly.
TEST(Launcher, MissingProgramGivesMinusTwoAtOnce) {
  const std::string missing[] = {"\"" + HelperProgram("norv-no-such-program") + "\" arg",
                                 "norv-no-such-program-on-path --help"};
  for (const std::string& cmd : missing) {
    auto start = Clock::now();
    EXPECT_EQ(RunCommand(cmd, false, "", 0), -2) << cmd;
    EXPECT_EQ(RunCommand(cmd, true, "", RfBit(rfShareConsole)), -2) << cmd;
    int code = 0;
    TRecorder recorder;
    RunAndCapture(cmd, &code, recorder.Event(), InfiniteWaitMs, true, "", "", 0);
    EXPECT_EQ(code, -2) << cmd;
    EXPECT_TRUE(recorder.Calls.empty()) << "no process, no callback";
    EXPECT_LT(SecondsSince(start), 10.0);
  }
}

TEST(Launcher, NothingIsLaunchedForAnEmptyLineOrAnUnclosedQuote) {
  // An empty line and a line whose leading quote never closes start nothing: -1, no output.
  for (const std::string& cmd : {""s, "\"" + HelperProgram("norvchild") + " exit 3"}) {
    EXPECT_EQ(RunCommand(cmd, true, "", 0), -1);
    int code = 0;
    EXPECT_EQ(RunAndCapture(cmd, &code, nullptr, InfiniteWaitMs, true, "", "", 0), "");
    EXPECT_EQ(code, -1);
  }
}

TEST(Launcher, ExitCodesPassThrough) {
  for (int expected : {0, 1, 7, 42, 200}) {
    std::string cmd = Child("exit " + std::to_string(expected));
    EXPECT_EQ(RunCommand(cmd, true, "", RfBit(rfShareConsole)), expected);
    EXPECT_EQ(RunCommand(cmd, true, "", 0), expected);
    // Preset to a value no run gives, so a launch that never writes the code is caught.
    int code = -7777777;
    RunAndCapture(cmd, &code, nullptr, InfiniteWaitMs, false, "", "", 0);
    EXPECT_EQ(code, expected);
  }
}

TEST(Launcher, ExitCode259IsNotTakenForARunningProgram) {
  // 259 is the value Windows reports for a process that is still active, so the launcher must not
  // mistake this real exit code for a running program.
  int code = RunCommand(Child("exit 259"), true, "", 0);
  EXPECT_TRUE(code == 259 || code == (259 & 0xFF)) << code;  // Linux keeps the low byte only
}

// StdIn Open: the program's input stays open while the launch waits; by
// default it reads the null device and sees its end at once.
TEST(Launcher, StandardInputIsTheNullDeviceOrAPipeThatStaysOpen) {
  for (TStdIn input : {TStdIn::Null, TStdIn::Open}) {
    SCOPED_TRACE(input == TStdIn::Open ? "open" : "null");
    TRunOptions options;
    options.StdIn = input;
    TRecorder recorder;
    auto ready = Clock::time_point{};
    // The stop is asked one second after "ready", giving the child time to meet its input's end.
    // With Null it prints "end of input" and exits 3. With Open its input never ends, so it is
    // stopped instead.
    recorder.StopWhen = [&](const TRecorder& r) {
      if (!r.Saw("ready")) return false;
      if (ready == Clock::time_point{}) ready = Clock::now();
      return SecondsSince(ready) > 1.0;  // time enough to see the end of input
    };
    int code = 0;
    RunAndCapture(Child("stdin"), &code, recorder.Event(), 60000, false, "", "", 0, options);
    if (input == TStdIn::Open) {
      EXPECT_FALSE(recorder.Saw("end of input")) << recorder.Output;
      EXPECT_NE(code, 3);
    } else {
      EXPECT_TRUE(recorder.Saw("end of input")) << recorder.Output;
      EXPECT_EQ(code, 3);
    }
  }
}

TEST(Launcher, WithoutWaitingReturnsZeroAtOnce) {
  auto start = Clock::now();
  // Without waiting, the launch returns 0 while the child still sleeps 3 s. The 2.5 s bound shows
  // no wait happened.
  EXPECT_EQ(RunCommand(Child("sleep 3000"), false, "", RfBit(rfShareConsole)), 0);
  EXPECT_LT(SecondsSince(start), 2.5);
}

// A program started while the supervisor has a file open (the state writer's
// temporary, a notification's append) must not keep it: once we close it, the
// file can be removed while the program still runs. This holds for a file a
// library left inheritable too: a launch passes only its own handles.
TEST(Launcher, AProgramKeepsNoFileTheSupervisorHadOpen) {
  TTempFolder temp;
  for (bool inheritable : {false, true}) {
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(Fmt("inheritable=% pipe=%", inheritable, pipe));
      // Each combination gets its own file name, so a leftover from one round cannot disturb the
      // next.
      const std::string file = temp.File(Fmt("held-%-%.tmp", inheritable, pipe));
      std::FILE* held = FOpenUtf8(file, "wb");
      ASSERT_NE(held, nullptr);
      // Marking the handle inheritable checks that a launch passes only its own handles, not every
      // inheritable one.
      if (inheritable) MakeInheritable(held);
      std::error_code removed;
      auto closeAndRemove = [&] {
        std::fclose(held);
        std::filesystem::remove(Utf8ToPath(file), removed);
      };
      if (pipe) {
        // Done in the first callback call: the program exists and still runs.
        bool done = false;
        // The removal is tried while the child is alive. The error code stays clear only if no
        // child still holds the file.
        RunAndCapture(Child("sleep 5000"), nullptr,
                      [&](std::string_view, TProcessId) {
                        if (!done) closeAndRemove();
                        done = true;
                        return true;
                      },
                      InfiniteWaitMs, false, "", "", 0);
      } else {
        ASSERT_EQ(RunCommand(Child("sleep 3000"), false, "", 0), 0);
        closeAndRemove();
      }
      EXPECT_FALSE(removed) << removed.message();
      EXPECT_FALSE(std::filesystem::exists(Utf8ToPath(file)));
    }
  }
}

TEST(Launcher, OutputReachesCallbackAndCaptureInOrder) {
  TRecorder recorder;
  int code = 0;
  std::string captured =
      RunAndCapture(Child("print 3 one two three"), &code, recorder.Event(), InfiniteWaitMs, true, "", "", 0);
  // The helper prints the given words one per line and exits with the given number.
  EXPECT_EQ(code, 3);
  EXPECT_EQ(captured, Lines({"one", "two", "three"}));
  EXPECT_EQ(recorder.Output, captured);
  ASSERT_GE(recorder.Calls.size(), 3u);
  EXPECT_EQ(recorder.Calls.front(), "") << "the first call announces the process";
  EXPECT_EQ(recorder.Calls.back(), "") << "the last call follows the final drain";
  // Every call, empty ones included, carries the same nonzero process id.
  EXPECT_NE(recorder.Pids.front(), 0u);
  for (TProcessId pid : recorder.Pids) EXPECT_EQ(pid, recorder.Pids.front());
}

// A callback may hold chunks back until the next empty-text call: one comes
// before the launch waits for more output.
TEST(Launcher, EachReadOfOutputIsFollowedByAnEmptyTextCall) {
  TRecorder recorder;
  // "tick 200 3" prints three lines about 200 ms apart, so several separate reads take place.
  RunAndCapture(Child("tick 200 3"), nullptr, recorder.Event(), InfiniteWaitMs, false, "", "", 0);
  EXPECT_EQ(recorder.Output, Lines({"tick 1", "tick 2", "tick 3"}));
  // Each non-empty chunk must be followed at once by an empty call. A non-empty last call fails
  // the ASSERT.
  for (std::size_t i = 0; i < recorder.Calls.size(); ++i)
    if (!recorder.Calls[i].empty()) {
      ASSERT_LT(i + 1, recorder.Calls.size());
      EXPECT_EQ(recorder.Calls[i + 1], "") << "after call " << i;
    }
}

// Between two lines 1.3 s apart, a launch calls with empty text as often as
// asked: by default at least once a second, and not at all when the caller
// wants no calls while nothing happens (the one call is the read's own).
TEST(Launcher, IdleEmptyTextCallsComeAsOftenAsAsked) {
  struct TCase {
    std::uint32_t IdleCallMs;
    std::size_t MinCalls, MaxCalls;
  };
  // With a 1000 ms idle interval, the 1.3 s gap yields the read's own empty call plus at least one
  // idle call. With InfiniteWaitMs only the read's own call remains.
  for (TCase c : {TCase{1000, 2, 100}, TCase{InfiniteWaitMs, 1, 1}}) {
    TRecorder recorder;
    TRunOptions options;
    options.IdleCallMs = c.IdleCallMs;
    RunAndCapture(Child("tick 1300 2"), nullptr, recorder.Event(), InfiniteWaitMs, false, "", "", 0, options);
    ASSERT_EQ(recorder.Output, Lines({"tick 1", "tick 2"}));
    auto first = std::find(recorder.Calls.begin(), recorder.Calls.end(), "tick 1\n");
    auto second = std::find(first, recorder.Calls.end(), "tick 2\n");
    ASSERT_NE(second, recorder.Calls.end()) << "each line arrives in a read of its own";
    // Counts the empty calls from the "tick 1" chunk up to, but not including, the "tick 2" chunk.
    auto empty = static_cast<std::size_t>(std::count(first, second, ""));
    EXPECT_GE(empty, c.MinCalls) << c.IdleCallMs;
    EXPECT_LE(empty, c.MaxCalls) << c.IdleCallMs;
  }
}

TEST(Launcher, StandardErrorSharesThePipe) {
  int code = 0;
  // Text the child writes to standard error is captured with standard output.
  EXPECT_EQ(RunAndCapture(Child("stderr 0 oops"), &code, nullptr, InfiniteWaitMs, true, "", "", 0), "oops\n");
  EXPECT_EQ(code, 0);
}

TEST(Launcher, OutputIsNotKeptUnlessAsked) {
  TRecorder recorder;
  // With keeping off, the return is empty, yet the callback still sees every chunk.
  EXPECT_EQ(RunAndCapture(Child("print 0 kept"), nullptr, recorder.Event(), InfiniteWaitMs, false, "", "", 0), "");
  EXPECT_EQ(recorder.Output, "kept\n");
}

TEST(Launcher, AFloodArrivesByteForByteInChunksOfAtMost4096) {
  // 8 << 20 is 8388608 bytes, enough to need many reads of at most 4096 bytes.
  const std::size_t size = 8u << 20;
  TRecorder recorder;
  std::size_t largest = 0;
  int code = 0;
  auto event = recorder.Event();
  std::string captured = RunAndCapture(
      Child("bytes " + std::to_string(size) + " 9"), &code,
      [&](std::string_view text, TProcessId pid) {
        largest = std::max(largest, text.size());
        return event(text, pid);
      },
      InfiniteWaitMs, true, "", "", 0);
  EXPECT_EQ(code, 9);
  ASSERT_EQ(captured.size(), size);
  EXPECT_EQ(recorder.Output, captured);
  EXPECT_LE(largest, 4096u);
  for (std::size_t i = 0; i < size; ++i) {
    // The byte at i is the low byte of i*31 plus i/4096. For example, i=4097 gives 127007 + 1 =
    // 127008, whose low byte is 32. The loop stops at the first mismatch so a broken stream
    // reports once.
    unsigned char expected = static_cast<unsigned char>((i * 31 + (i >> 12)) & 0xFF);
    if (static_cast<unsigned char>(captured[i]) != expected) {
      ADD_FAILURE() << "first difference at byte " << i;
      break;
    }
  }
}

TEST(Launcher, ArgumentsReachTheProgramAsSplit) {
  // The child sees the text args a "b c" d\"e "" f and prints each word in brackets. The empty
  // quotes become an empty word and \" a literal quote.
  std::string out = RunAndCapture(Child("args a \"b c\" d\\\"e \"\" f"), nullptr, nullptr, InfiniteWaitMs, true,
                                  "", "", 0);
  EXPECT_EQ(out, Lines({"[a]", "[b c]", "[d\"e]", "[]", "[f]"}));
}

// The same folder, however the two texts spell it.
bool SameFolder(std::string a, std::string b) {
  // Keeps only the first line, normalises the path and strips trailing separators, so the helper's
  // printed folder and the expected one compare with SameText.
  auto tidy = [](std::string& s) {
    s = s.substr(0, s.find('\n'));
    s = std::filesystem::path(s).lexically_normal().string();
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  };
  tidy(a);
  tidy(b);
  return SameText(a, b);
}

TEST(Launcher, WorkingFolderIsGivenOrThatOfTheProgram) {
  TTempFolder temp;
  // A given folder becomes the child's working folder. With "" the child runs in the folder of its
  // program.
  std::string given = RunAndCapture(Child("cwd"), nullptr, nullptr, InfiniteWaitMs, true, "", temp.Path(), 0);
  EXPECT_PRED2(SameFolder, given, temp.Path());
  std::string derived = RunAndCapture(Child("cwd"), nullptr, nullptr, InfiniteWaitMs, true, "", "", 0);
  EXPECT_PRED2(SameFolder, derived, std::filesystem::path(HelperProgram("norvchild")).parent_path().string());

  // A quoted program path holding a space, then an argument.
  std::filesystem::path spaced = std::filesystem::path(temp.Path()) / "my programs";
  std::filesystem::create_directories(spaced);
  std::filesystem::path copy = spaced / std::filesystem::path(HelperProgram("norvchild")).filename();
  std::filesystem::copy_file(HelperProgram("norvchild"), copy);
  // The program path is quoted and holds a space, so the folder must come from the whole quoted
  // part, not the first word.
  std::string fromSpaced =
      RunAndCapture("\"" + copy.string() + "\" cwd", nullptr, nullptr, InfiniteWaitMs, true, "", "", 0);
  EXPECT_PRED2(SameFolder, fromSpaced, spaced.string());
}

TEST(Launcher, EnvironmentIsAddedToOursOrReplacesIt) {
  // NUL-separated entries, with an extra NUL closing the block.
  const std::string block = "NORV_A=1\0NORV_B=two words\0PATH=norv-override\0\0"s;
  std::string added = RunAndCapture(Child("env NORV_A NORV_B PATH"), nullptr, nullptr, InfiniteWaitMs, true, block, "",
                                    RfBit(rfAddCurrentEnv));
  EXPECT_EQ(added, Lines({"NORV_A=1", "NORV_B=two words", "PATH=norv-override"}));

  std::string replaced = RunAndCapture(Child("env NORV_A NORV_C"), nullptr, nullptr, InfiniteWaitMs, true,
                                       "NORV_A=alone\0\0"s, "", 0);
  // Without the flag the block is the whole environment. NORV_C does not exist, which the helper
  // prints as "NORV_C!".
  EXPECT_EQ(replaced, Lines({"NORV_A=alone", "NORV_C!"}));

  ASSERT_NE(std::getenv("PATH"), nullptr);
  std::string inherited = RunAndCapture(Child("env PATH"), nullptr, nullptr, InfiniteWaitMs, true, "", "",
                                        RfBit(rfAddCurrentEnv));
  EXPECT_EQ(inherited, "PATH="s + std::getenv("PATH") + "\n") << "an empty block passes ours unchanged";
}

TEST(Launcher, ACallbackExceptionReachesTheCallerAndLeavesAJoblessProgramRunning) {
  TProcessId pid = 0;
  // Records the pid on every call and throws once "ready" arrives. The exception must leave
  // RunAndCapture.
  auto throwOnReady = [&](std::string_view text, TProcessId p) {
    pid = p;
    if (text.find("ready") != std::string_view::npos) throw std::runtime_error("callback failed");
    return false;
  };
  EXPECT_THROW(RunAndCapture(Child("polite 5 30000"), nullptr, throwOnReady, InfiniteWaitMs, false, "", "", 0),
               std::runtime_error);
  ASSERT_NE(pid, 0u);
  // Without rfCloseChildrenJob the child outlives the throw. The test then stops it itself, which
  // also shows it was still running.
  EXPECT_TRUE(QuitProcess(pid, 20)) << "it still ran, and took the polite stop";

  pid = 0;
  EXPECT_THROW(RunAndCapture(Child("polite 5 30000"), nullptr, throwOnReady, InfiniteWaitMs, false, "", "",
                             RfBit(rfCloseChildrenJob)),
               std::runtime_error);
  ASSERT_NE(pid, 0u);
  // With rfCloseChildrenJob the child is ended when the launch leaves through the exception.
  EXPECT_TRUE(WaitForProcessEnd(pid, 20)) << "its job ended it";
}

TEST(Launcher, CloseChildrenJobEndsWhatTheProgramStarted) {
  TTempFolder temp;
  for (bool closeChildren : {true, false}) {
    std::string pidFile = temp.File(closeChildren ? "with.pid" : "without.pid");
    TRecorder recorder;
    int code = -1;
    // The helper starts a grandchild, writes a pid file and prints a "grandchild=<pid>" line, read
    // back here with ValueOf.
    RunAndCapture(Child("grandchild \"" + pidFile + "\" 30000"), &code, recorder.Event(), InfiniteWaitMs, false, "",
                  "", closeChildren ? RfBit(rfCloseChildrenJob) : TRunFlags(0));
    EXPECT_EQ(code, 0);
    std::string value = recorder.ValueOf("grandchild");
    ASSERT_FALSE(value.empty() || value == "none") << recorder.Output;
    TProcessId grandchild = static_cast<TProcessId>(std::stoul(value));
    if (closeChildren) {
      EXPECT_TRUE(WaitForProcessEnd(grandchild, 20));
    } else {
      // A second later the grandchild still runs. It is then stopped so it does not outlive the
      // test.
      EXPECT_FALSE(WaitForProcessEnd(grandchild, 1)) << "without the job the grandchild lives on";
      EXPECT_TRUE(QuitProcess(grandchild, 20));
    }
  }
}

}  // namespace
}  // namespace norv::test
