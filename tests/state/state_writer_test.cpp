// The writer of the state files: changes never wait for the disk, a burst
// is written once with its latest contents, a file never goes back to an
// older content, and nothing posted is lost at a flush or at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/state_fixture.h"
#include "supervisor/state_writer.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The writes a writer made, in order; a write can be held until released.
struct TRecordedWrites {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::pair<std::string, std::string>> Writes;
  bool Hold = false;
  bool Holding = false;  ///< a write waits for the release

  TStateFileWriter::TWrite Write() {
    return [this](const std::string& path, std::string_view content) {
      std::unique_lock<std::mutex> lock(Lock);
      Holding = Hold;
      Changed.notify_all();
      Changed.wait_for(lock, 30s, [this] { return !Hold; });
      Holding = false;
      Writes.emplace_back(path, std::string(content));
    };
  }
  void Release() {
    std::lock_guard<std::mutex> g(Lock);
    Hold = false;
    Changed.notify_all();
  }
  bool AwaitHolding() {
    std::unique_lock<std::mutex> lock(Lock);
    return Changed.wait_for(lock, 30s, [this] { return Holding; });
  }
  std::vector<std::pair<std::string, std::string>> Taken() {
    std::lock_guard<std::mutex> g(Lock);
    return Writes;
  }
};

TStateFileWriter::TContent Text(std::string text) {
  return [text] { return text; };
}

TEST(StateWriterTest, ABurstIsWrittenOnceWithItsLatestContents) {
  TRecordedWrites recorded;
  TStateFileWriter writer(recorded.Write(), 2000ms);  // the whole burst comes within the gathering
  for (int i = 1; i <= 100; ++i) {
    writer.Post("state", Text("s" + std::to_string(i)));
    writer.Post("page", Text("p" + std::to_string(i)));
  }
  ASSERT_TRUE(writer.Flush());
  // Written in the order the files first came, once each.
  std::vector<std::pair<std::string, std::string>> expected = {{"state", "s100"}, {"page", "p100"}};
  EXPECT_EQ(recorded.Taken(), expected);
  ASSERT_TRUE(writer.Flush());  // nothing new: nothing written again
  EXPECT_EQ(recorded.Taken().size(), 2u);
}

TEST(StateWriterTest, AFileNeverGoesBackToAnOlderContent) {
  TRecordedWrites recorded;
  TStateFileWriter writer(recorded.Write(), 1ms);
  // Posts from several threads, each numbered under one lock as the state
  // lock numbers the changes.
  std::mutex stateLock;
  int next = 0;
  std::vector<std::thread> changers;
  for (int t = 0; t < 4; ++t)
    changers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        std::lock_guard<std::mutex> g(stateLock);
        writer.Post("state", Text(std::to_string(++next)));
      }
    });
  for (std::thread& t : changers) t.join();
  ASSERT_TRUE(writer.Flush());
  int last = 0;
  for (const auto& [path, content] : recorded.Taken()) {
    EXPECT_GT(std::stoi(content), last);
    last = std::stoi(content);
  }
  EXPECT_EQ(last, 1000);
}

TEST(StateWriterTest, APostNeverWaitsForAWriteAndAFlushDoes) {
  TRecordedWrites recorded;
  recorded.Hold = true;
  TStateFileWriter writer(recorded.Write(), 0ms);
  writer.Post("state", Text("first"));
  ASSERT_TRUE(recorded.AwaitHolding());
  // The disk is stuck on the first write: later changes still go through at once.
  auto t0 = Clock::now();
  for (int i = 0; i < 10; ++i) writer.Post("state", Text("later" + std::to_string(i)));
  EXPECT_LT(Clock::now() - t0, 10s);
  EXPECT_FALSE(writer.Flush(50ms));
  std::atomic<bool> flushed{false};
  std::thread flusher([&] { flushed = writer.Flush(); });
  recorded.Release();
  flusher.join();
  EXPECT_TRUE(flushed);
  std::vector<std::pair<std::string, std::string>> expected = {{"state", "first"}, {"state", "later9"}};
  EXPECT_EQ(recorded.Taken(), expected);
}

TEST(StateWriterTest, TheEndWritesWhatIsPendingWithoutWaitingForTheGathering) {
  TRecordedWrites recorded;
  auto t0 = Clock::now();
  {
    TStateFileWriter writer(recorded.Write(), 600s);
    writer.Post("state", Text("last"));
  }
  EXPECT_LT(Clock::now() - t0, 60s);
  std::vector<std::pair<std::string, std::string>> expected = {{"state", "last"}};
  EXPECT_EQ(recorded.Taken(), expected);
  // A writer never posted to starts no thread and writes nothing.
  { TStateFileWriter idle(recorded.Write()); }
  EXPECT_EQ(recorded.Taken().size(), 1u);
}

// A file kept fresh is written again, built anew, while nothing is posted;
// posted plain, it no longer is; other files are never rewritten unasked.
TEST(StateWriterTest, FilesKeptFreshAreRewrittenWithoutAChange) {
  TRecordedWrites recorded;
  std::atomic<int> builds{0};
  const auto count = [&](const std::string& path) {
    int n = 0;
    for (const auto& write : recorded.Taken()) n += write.first == path;
    return n;
  };
  {
    TStateFileWriter writer(recorded.Write(), 1ms, 50ms);
    writer.Post("fresh", [&builds] { return "build " + std::to_string(++builds); }, true);
    writer.Post("plain", Text("once"));
    ASSERT_TRUE(writer.Flush());
    const auto until = Clock::now() + 30s;
    while (count("fresh") < 4 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_GE(count("fresh"), 4);
    EXPECT_EQ(count("plain"), 1);
    const auto writes = recorded.Taken();
    EXPECT_NE(writes.back().second, "build 1");  // built again each time
    // The last content, posted plain, ends the refreshing.
    writer.Post("fresh", Text("final"));
    ASSERT_TRUE(writer.Flush());
    const int final = count("fresh");
    std::this_thread::sleep_for(500ms);  // ten refresh periods
    EXPECT_EQ(count("fresh"), final);
    EXPECT_EQ(recorded.Taken().back(), std::make_pair(std::string("fresh"), std::string("final")));
  }
}

// The supervisor's changes, without the fixture's flush after each: the
// files show the latest state once flushed, and the last state is on disk
// when the supervisor goes.
TEST(StateWriterTest, SupervisorFilesCatchUpWithTheLatestState) {
  test::TTempFolder work;
  const std::string stateFile = work.File("run.state");
  {
    test::TStateSupervisor sup(work, test::StateFileKey(stateFile));
    sup.FlushEachWrite = false;
    TSubService& a = sup.Add("a");
    for (int i = 0; i < 50; ++i) SetState(&a, i % 2 ? ssRunning : ssStarting, "PID=" + std::to_string(i), true);
    EXPECT_EQ(sup.StateWrites, 50);  // every change took its snapshot
    ASSERT_TRUE(sup.FlushStateFiles());
    EXPECT_EQ(test::ReadFile(stateFile), EncodeSupervisorState({{{"a", ssRunning, "PID=49"}}}));
    EXPECT_NE(test::ReadFile(stateFile + ".json").find("PID=49"), std::string::npos);
    SetState(&a, ssStopped, "ExitCode=0", true);
  }
  EXPECT_EQ(test::ReadFile(stateFile), EncodeSupervisorState({{{"a", ssStopped, "ExitCode=0"}}}));
}

}  // namespace
}  // namespace norv
