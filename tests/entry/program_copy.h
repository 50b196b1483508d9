// The program as a user meets it: norvsvc copied into a scratch folder (so
// its work folder and settings are the test's own) and run as a child, its
// console output captured through the launcher; and a console mode of that
// copy kept running on a thread of its own while other copies are run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "base/text.h"
#include "base/utf8_path.h"
#include "common/test_support.h"
#include "platform/exe_info.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "platform/process_stop.h"

namespace norv::test {

struct TRun {
  int ExitCode = -7777777;
  std::string Output;  // line ends as "\n"

  bool Has(std::string_view text) const { return Output.find(text) != std::string::npos; }
};

class TProgramCopyTest : public ::testing::Test {
 protected:
  static constexpr std::string_view ConsoleWaitingText = "Press [Enter] or Ctrl+C to quit";

  void SetUp() override {
    // Tests and program share <build>/bin; the program has our extension.
    const std::string extension = ExtractFileExt(ExeFileName());
    const std::string source = ExeFolder() + "norvsvc" + extension;
    ASSERT_TRUE(FileExists(source)) << source;
    Exe = Temp.File("norvsvc" + extension);
    std::filesystem::copy_file(Utf8ToPath(source), Utf8ToPath(Exe));
    // Without an extension the work folder gets ".d", so it is not the program.
    WorkPath = Temp.File(extension.empty() ? "norvsvc.d" : "norvsvc");
  }
  void TearDown() override {
    if (Console.joinable()) QuitConsole();
  }

  TRun Run(const std::string& arguments, const TProcessOutputEvent& onOutput = nullptr,
           std::uint32_t limitMs = 120000) const {
    TRun run;
    std::string cmd = "\"" + Exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    run.Output = RunAndCapture(cmd, &run.ExitCode, onOutput, limitMs, true, "", Temp.Path(), 0);
    std::erase(run.Output, '\r');
    return run;
  }

  /// Runs `verb` (a console mode) on a thread of its own and returns once it
  /// waits for its stop (a minute at most; a failure otherwise).
  void StartConsole(const std::string& verb) {
    Console = std::thread([this, verb] {
      std::string seen;
      ConsoleRun = Run(verb, [&](std::string_view text, TProcessId child) {
        seen += text;
        ConsolePid = child;
        if (seen.find(ConsoleWaitingText) != std::string::npos) ConsoleWaiting = true;
        return false;
      });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ConsoleWaiting && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(ConsoleWaiting) << "the console mode never started";
  }
  /// Asks the console mode to quit (retried until it can be delivered: on
  /// Windows its threads need a message queue) and waits for it; its run is
  /// then in ConsoleRun.
  void QuitConsole() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!QuitProcess(ConsolePid, 0) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Console.join();
  }

  TTempFolder Temp;
  std::string Exe;
  std::string WorkPath;
  std::thread Console;
  TRun ConsoleRun;
  std::atomic<TProcessId> ConsolePid{0};
  std::atomic<bool> ConsoleWaiting{false};
};

}  // namespace norv::test
