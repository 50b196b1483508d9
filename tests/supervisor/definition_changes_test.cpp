/*
 * Checks that ChangedKeys, given a running definition and a freshly read one, reports exactly the
 * published key whose value differs and ignores run-time fields. ChangeValue alters one property
 * through its typed field, and the first test walks every property on a fresh copy, so a key that
 * is missed, or reported together with another, fails under that property's name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "supervisor/definition_changes.h"

namespace norv {
namespace {

// Changes the value of `prop` in `definition`, whatever its kind.
void ChangeValue(TSubService& definition, const TPropInfo& prop) {
  // Each kind is stored as a different C++ type, so FieldOf must name the matching type; any edit
  // that makes the value differ will do, e.g. an Integer of 10 becomes 11 and a Set flips its
  // lowest bit.
  switch (prop.Kind) {
    case TPropKind::String: definition.FieldOf<std::string>(prop) += "x"; break;
    case TPropKind::Integer: definition.FieldOf<std::int32_t>(prop) += 1; break;
    case TPropKind::Boolean: definition.FieldOf<bool>(prop) = !definition.FieldOf<bool>(prop); break;
    case TPropKind::Enum: definition.FieldOf<std::uint8_t>(prop) += 1; break;
    case TPropKind::Set: definition.FieldOf<std::uint32_t>(prop) ^= 1; break;
    case TPropKind::StringArray: definition.FieldOf<std::vector<std::string>>(prop).push_back("x"); break;
    case TPropKind::IntegerArray: definition.FieldOf<std::vector<std::int32_t>>(prop).push_back(1); break;
  }
}

TEST(DefinitionChangesTest, EveryPublishedKeyIsComparedOnItsOwn) {
  TSubService running;
  running.Name = "a";
  running.Run = "prog";
  running.Start = {"start"};
  ASSERT_FALSE(running.Properties().empty());
  for (const TPropInfo& prop : running.Properties()) {
    SCOPED_TRACE(std::string(prop.Name));
    TSubService fresh;
    fresh.Name = "a";
    fresh.Run = "prog";
    fresh.Start = {"start"};
    // The untouched copy must compare equal first, or the single-key check below could pass for
    // the wrong reason.
    EXPECT_TRUE(ChangedKeys(running, fresh).empty());
    ChangeValue(fresh, prop);
    EXPECT_EQ(ChangedKeys(running, fresh), std::vector<std::string_view>{prop.Name});
  }
}

TEST(DefinitionChangesTest, RunTimeStateIsNoKey) {
  TSubService running;
  TSubService fresh;
  running.State = ssRunning;
  running.StateMessage = "PID=12";
  running.Launches = 3;
  running.RunningPid = 12;
  running.NextWatchSecond = 99;
  running.StartCommand = "prog";
  // State, pid, launch count and similar fields differ from a default definition here, yet no key
  // is reported, so they are not among the compared properties.
  EXPECT_TRUE(ChangedKeys(running, fresh).empty());
}

}  // namespace
}  // namespace norv
