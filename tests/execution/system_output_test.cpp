/*
 * Checks that TSystemOutput turns written text into one info-level log entry per line, tagged with
 * the sub-service name. It holds an unended line until a later write, Flush or its destruction,
 * and cuts an endless line into pieces. TRecordingLog appends each entry to a vector the test
 * owns, so results can be read as soon as each write returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execution/system_output.h"

namespace norv {
namespace {

class TRecordingLog final : public TSystemLog {
 public:
  explicit TRecordingLog(std::vector<TSystemLogEntry>& entries) : Entries_(entries) {}
  void Write(const TSystemLogEntry& entry) override { Entries_.push_back(entry); }

 private:
  // A reference: the caller's vector must outlive this log.
  std::vector<TSystemLogEntry>& Entries_;
};

std::vector<std::string> Texts(const std::vector<TSystemLogEntry>& entries) {
  std::vector<std::string> texts;
  for (const TSystemLogEntry& e : entries) texts.push_back(e.Text);
  return texts;
}

TEST(SystemOutputTest, OneEntryPerLineTaggedWithTheSubService) {
  std::vector<TSystemLogEntry> entries;
  {
    TSystemOutput output(std::make_unique<TRecordingLog>(entries), "web");
    output.Write("first\r\nsec");
    EXPECT_EQ(Texts(entries), (std::vector<std::string>{"first"}));
    // "ond" completes the held "sec", and the empty line between the two newlines becomes an empty
    // entry.
    output.Write("ond\n\nthird");
    EXPECT_EQ(Texts(entries), (std::vector<std::string>{"first", "second", ""}));
    output.Flush();  // the program paused: its last line goes out unended
    EXPECT_EQ(Texts(entries), (std::vector<std::string>{"first", "second", "", "third"}));
    output.Write("at the end");
  }  // and at the end
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[4].Text, "at the end");
  for (const TSystemLogEntry& e : entries) {
    EXPECT_EQ(e.SubService, "web");
    EXPECT_EQ(e.Level, llInfo);
  }
}

TEST(SystemOutputTest, AnEndlessLineIsSentInPieces) {
  std::vector<TSystemLogEntry> entries;
  TSystemOutput output(std::make_unique<TRecordingLog>(entries), "web");
  // Two full pieces go out at once; the last ten bytes wait for the newline.
  const std::string longLine(SystemOutputLineMax * 2 + 10, 'x');
  output.Write(longLine);
  EXPECT_EQ(entries.size(), 2u);  // held no longer than a piece
  output.Write("\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].Text, std::string(10, 'x'));
}

}  // namespace
}  // namespace norv
