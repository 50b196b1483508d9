/*
 * Builds, once during static initialisation, the log-level name table, with LogLevelName of each
 * ordinal from 0 to LogLevelCount minus one, so that ordinals match TLogLevel values.
 */
#include "daemon/daemon_settings.h"

namespace norv {

namespace {

TEnumInfo MakeLogLevelInfo() {
  TEnumInfo info;
  for (int level = 0; level < LogLevelCount; ++level) info.Names.emplace_back(LogLevelName(TLogLevel(level)));
  return info;
}

}  // namespace

const TEnumInfo LogLevelInfo = MakeLogLevelInfo();

}  // namespace norv
