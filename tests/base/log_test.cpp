#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "common/special_files.h"
#include "common/test_support.h"

namespace norv {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Saved_ = TLog::Config();
    TLogConfig config;
    config.Folder = Temp.Path();
    config.FileBaseName = "test";
    config.Levels = LogAllLevels;
    TLog::Configure(config);
  }
  void TearDown() override {
    TLog::SetEcho(0, nullptr);
    TLog::SetThreadName("");
    TLog::Configure(Saved_);
  }
  std::string Written() {
    TLog::Close();
    return test::ReadFile(Temp.File("test.log"));
  }

  test::TTempFolder Temp;

 private:
  TLogConfig Saved_;
};

// A name or a program's text holding a line end must not write what looks
// like a line of its own.
TEST_F(LogTest, ControlCharactersStayInsideTheirLine) {
  std::string echoed;
  TLog::SetEcho(LogBit(llError), [&](const std::string& line) { echoed += line + "\n"; });
  TLog::SetThreadName("=run a\nb");
  TLog::Add(llError, std::string("name\n2020-01-01 00:00:00.000  Error  [main]  forged\0tail", 56));
  std::string file = Written();
  for (const std::string& text : {file, echoed}) {
    ASSERT_EQ(SplitText(text, '\n').size(), 2u) << text;  // one line and the empty rest
    EXPECT_NE(text.find("[=run a\\nb]"), std::string::npos) << text;
    EXPECT_NE(text.find("name\\n2020-01-01 00:00:00.000  Error  [main]  forged\\x00tail"), std::string::npos)
        << text;
  }
}

// Threads that name themselves and end, many at once, while others fill the
// heap: a name kept per thread must be gone cleanly with its thread (a
// std::string there crashed under mingw's emulated TLS, whose storage can be
// freed before the destructors of a thread's variables run).
TEST_F(LogTest, NamedThreadsEndCleanlyByTheHundred) {
  const std::string name = "=run a sub-service with a long name";  // longer than a short-string buffer
  std::atomic<bool> done{false};
  std::thread filler([&] {  // reuses what the ending threads free, at once
    while (!done) {
      std::vector<std::string> texts(64, std::string(40, 'z'));
      for (std::string& text : texts) text += ", PID=1234, ExitCode=0";
    }
  });
  for (int round = 0; round < 50; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
      threads.emplace_back([&, i] {
        TLog::SetThreadName(name + std::to_string(i));
        TLog::SetThreadSubService(name);
        std::vector<std::string> filler(32, std::string(40, static_cast<char>('a' + i)));
        EXPECT_EQ(TLog::ThreadName(), name + std::to_string(i));
      });
    for (std::thread& t : threads) t.join();
  }
  done = true;
  filler.join();
  TLog::SetThreadName(std::string(300, 'x'));
  EXPECT_EQ(TLog::ThreadName(), std::string(255, 'x')) << "cut at 255 bytes";
}

// The echo runs outside the log's lock: a console that takes no text holds up
// the thread that echoes, never the other threads that log.
TEST_F(LogTest, AStuckEchoHoldsUpNoOtherThread) {
  std::atomic<bool> release{false}, stuck{false};
  TLog::SetEcho(LogBit(llTrace), [&](const std::string& line) {
    if (line.find("stuck") == std::string::npos) return;
    stuck = true;
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  std::thread stuckThread([] { TLog::Add(llTrace, "stuck"); });
  while (!stuck) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> logged{false};
  std::thread other([&] {
    TLog::Add(llTrace, "other");
    logged = true;
  });
  for (int i = 0; i < 1000 && !logged; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(logged) << "a thread waited for another thread's echo";
  release = true;
  stuckThread.join();
  other.join();
  std::string file = Written();
  EXPECT_NE(file.find("stuck"), std::string::npos);
  EXPECT_NE(file.find("other"), std::string::npos);
}

// A link planted at the log's name or at a rotated copy's name must not make
// the log write to, or rotate, another file: the log's own name is refused
// (said on the console), a rotated copy's name is replaced, never followed.
TEST_F(LogTest, ALinkAtTheLogOrARotatedNameIsNeverWrittenThrough) {
  const std::string victim = Temp.File("victim.txt");
  test::WriteFile(victim, "precious");
  TLog::Close();
  if (!test::MakeSymbolicLink(victim, Temp.File("test.log"))) GTEST_SKIP() << "no symbolic links here";
  std::string echoed;
  TLog::SetEcho(LogBit(llError), [&](const std::string& line) { echoed += line + "\n"; });
  TLog::Add(llInfo, "a line");
  TLog::Add(llInfo, "another line");
  EXPECT_EQ(test::ReadFile(victim), "precious");
  EXPECT_NE(echoed.find("Log: " + TLog::FileName() + " is a symbolic link"), std::string::npos) << echoed;
  EXPECT_EQ(SplitText(echoed, '\n').size(), 2u) << "said once: " << echoed;

  // Rotation: the rotated copies' names are replaced by our own files.
  TLog::Close();
  std::filesystem::remove(Utf8ToPath(Temp.File("test.log")));
  ASSERT_TRUE(test::MakeSymbolicLink(victim, Temp.File("test.1.log")));
  ASSERT_TRUE(test::MakeSymbolicLink(victim, Temp.File("test.2.log")));
  TLogConfig config = TLog::Config();
  config.RotateSizeKB = 1;
  config.RotateFileCount = 2;
  TLog::Configure(config);
  for (int i = 0; i < 40; ++i) TLog::Add(llInfo, std::string(100, 'x'));
  TLog::Close();
  EXPECT_EQ(test::ReadFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(Utf8ToPath(Temp.File("test.1.log")))));
  EXPECT_NE(test::ReadFile(Temp.File("test.1.log")).find(std::string(100, 'x')), std::string::npos);
}

}  // namespace
}  // namespace norv
