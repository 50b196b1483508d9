/*
 * Tests environment-block handling. EnvironmentEntries reads a NUL-separated block into
 * "name=value" entries, and EnvironmentEntryName takes the name of an entry. MergeEnvironment lays
 * given entries over inherited ones, comparing names with or without case.
 */
#include "base/environment_block.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

using namespace std::string_literals;
using Entries = std::vector<std::string>;

TEST(EnvironmentEntries, ReadsABlockWithOrWithoutItsFinalNul) {
  // The block's closing extra NUL is optional, and an empty block gives no entries.
  EXPECT_EQ(EnvironmentEntries("A=1\0B=two words\0\0"s), (Entries{"A=1", "B=two words"}));
  EXPECT_EQ(EnvironmentEntries("A=1\0"s), (Entries{"A=1"}));
  EXPECT_TRUE(EnvironmentEntries("").empty());
}

TEST(EnvironmentEntryName, KeepsHiddenDriveEntriesWhole) {
  EXPECT_EQ(EnvironmentEntryName("PATH=/bin:/usr/bin"), "PATH");
  // A leading '=' is part of the name, so the name runs to the second '='. An entry without '=' is
  // all name.
  EXPECT_EQ(EnvironmentEntryName("=C:=C:\\work"), "=C:");
  EXPECT_EQ(EnvironmentEntryName("EMPTY="), "EMPTY");
  EXPECT_EQ(EnvironmentEntryName("NOVALUE"), "NOVALUE");
}

TEST(MergeEnvironment, GivenEntriesReplaceInheritedOnes) {
  Entries inherited{"PATH=/bin", "HOME=/root", "Lang=C"};
  // A replaced inherited entry is dropped from its place. The given entries follow the kept ones,
  // in their given order.
  EXPECT_EQ(MergeEnvironment(inherited, {"PATH=/opt/bin", "NEW=1"}, false),
            (Entries{"HOME=/root", "Lang=C", "PATH=/opt/bin", "NEW=1"}));
  // Names differ by case: two variables on Linux, one on Windows.
  EXPECT_EQ(MergeEnvironment(inherited, {"LANG=de"}, false), (Entries{"PATH=/bin", "HOME=/root", "Lang=C", "LANG=de"}));
  // With the last argument true, names are compared ignoring case, so LANG replaces Lang.
  EXPECT_EQ(MergeEnvironment(inherited, {"LANG=de"}, true), (Entries{"PATH=/bin", "HOME=/root", "LANG=de"}));
  // Among the given entries, a later duplicate name wins.
  EXPECT_EQ(MergeEnvironment({}, {"A=1", "A=2"}, false), (Entries{"A=2"}));
}

}  // namespace
}  // namespace norv
