#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/service_controller.h"
#include "platform/system_info.h"
#include "base/text.h"

namespace norv {
namespace {

// gtest reads captured output back in text mode, which turns the Windows line
// end into "\n"; dropping every "\r" gives the same text on both targets.
std::string CapturedText() {
  std::string text = testing::internal::GetCapturedStdout();
  std::erase(text, '\r');
  return text;
}

TEST(ConsoleTest, WritesReachRedirectedStandardOutputWithoutColourCodes) {
  ASSERT_TRUE(HasConsoleOutput());
  testing::internal::CaptureStdout();
  ConsoleWrite("plain");
  ConsoleWrite("green ", ccLightGreen, false);
  ConsoleWrite("caf\xc3\xa9", ccLightRed);
  EXPECT_EQ(CapturedText(), "plain\ngreen caf\xc3\xa9\n");
}

TEST(ConsoleTest, WritingKeepsTheLastOsError) {
  // The outcome line reports the last error after a banner has been written.
  testing::internal::CaptureStdout();
  SetLastOsError(ServiceDoesNotExistError);
  ConsoleWrite("banner", ccLightGreen);
  int code = LastOsError();
  CapturedText();
  EXPECT_EQ(code, ServiceDoesNotExistError);
}

TEST(ConsoleTest, LinesOfManyThreadsStayWhole) {
  testing::internal::CaptureStdout();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 50; ++i) ConsoleWrite(Fmt("writer % line %", t, i), TConsoleColor(t + 9));
    });
  for (std::thread& w : writers) w.join();
  std::string out = CapturedText();
  std::set<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.insert(out.substr(start, end - start));
  EXPECT_EQ(start, out.size());
  EXPECT_EQ(lines.size(), 200u);
  EXPECT_TRUE(lines.count("writer 3 line 49"));
}

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(ConsoleWaitTest, EndsAtOnceWhenAlreadyAborted) {
  std::atomic<bool> abort{true};
  auto start = steady_clock::now();
  WaitForEnterOrCtrlC(&abort);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
}

// The wait sleeps on its events alone (Linux): a thread that sets the flag
// wakes it, as the daemon's RequestConsoleStop does.
TEST(ConsoleWaitTest, EndsWhenAbortIsSetByAnotherThread) {
  std::atomic<bool> abort{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(200));
    abort = true;
    InterruptConsoleWait();  // the wait sleeps until woken
  });
  auto start = steady_clock::now();
  WaitForEnterOrCtrlC(&abort);
  auto waited = steady_clock::now() - start;
  setter.join();
  EXPECT_GE(waited, milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(ConsoleWaitTest, EndsOnTheSystemsInterrupt) {
  EXPECT_FALSE(InterruptConsoleWait()) << "no wait is running yet";
  std::atomic<bool> abort{false}, interrupted{false};
  std::thread interrupter([&] {
    auto deadline = steady_clock::now() + std::chrono::seconds(20);
    while (!(interrupted = InterruptConsoleWait()) && steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(10));
    if (!interrupted) abort = true;  // never leave the wait hanging
  });
  WaitForEnterOrCtrlC(&abort);
  interrupter.join();
  EXPECT_TRUE(interrupted);
  EXPECT_FALSE(abort) << "the wait ended by its abort flag, not by the interrupt";
  EXPECT_FALSE(InterruptConsoleWait()) << "the wait is over";
}

}  // namespace
}  // namespace norv
