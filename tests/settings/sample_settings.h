// A settings class with one property of every kind, for the settings tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/daemon_settings.h"
#include "daemon/json_file_settings.h"
#include "base/log.h"

namespace norv::test {

enum TColor : std::uint8_t { cRed, cGreen, cBlue };
// Names are listed in ordinal order, so a name's index equals the enum value stored in the
// settings.
inline const TEnumInfo ColorInfo{{"cRed", "cGreen", "cBlue"}};

enum TFlag : std::uint8_t { fAlpha, fBeta, fGamma };
inline const TEnumInfo FlagInfo{{"fAlpha", "fBeta", "fGamma"}};

class TSampleSettings : public TJsonFileSettings {
 public:
  std::string Name = "default";
  std::int32_t Count = 7;
  bool Enabled = false;
  // Color is held as a plain byte rather than TColor, so it can carry an ordinal with no name,
  // such as 9.
  std::uint8_t Color = cGreen;
  // Flags is a bitmask in which bit n stands for TFlag ordinal n.
  std::uint32_t Flags = 0;
  std::vector<std::string> Items;
  std::vector<std::int32_t> Codes;
  bool Valid = true;  ///< not a key: what ValidateLoaded answers

  bool ValidateLoaded() override { return Valid; }

  // The table is built once as a function-local static: the parent's properties, then these in
  // this order. Fields left out, such as Valid, are neither read nor written.
  const TPropTable& Properties() const override {
    static const TPropTable table = ExtendProperties(TJsonFileSettings::Properties(),
                                                     {
                                                         NORV_PROP(TSampleSettings, Name, String),
                                                         NORV_PROP(TSampleSettings, Count, Integer),
                                                         NORV_PROP(TSampleSettings, Enabled, Boolean),
                                                         NORV_PROP_ENUM(TSampleSettings, Color, Enum, ColorInfo),
                                                         NORV_PROP_ENUM(TSampleSettings, Flags, Set, FlagInfo),
                                                         NORV_PROP(TSampleSettings, Items, StringArray),
                                                         NORV_PROP(TSampleSettings, Codes, IntegerArray),
                                                     });
    return table;
  }
};

/// The same with a `Log` set of log levels added after the parent's keys.
class TLoggedSettings : public TSampleSettings {
 public:
  TLogLevels Log = LogDefaultLevels;
  // Log is appended after the whole parent table, so it comes last in Properties and in written
  // text.
  const TPropTable& Properties() const override {
    static const TPropTable table = ExtendProperties(TSampleSettings::Properties(),
                                                     {NORV_PROP_ENUM(TLoggedSettings, Log, Set, LogLevelInfo)});
    return table;
  }
};

}  // namespace norv::test
