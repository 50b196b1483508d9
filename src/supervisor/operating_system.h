// TOperatingSystem: which system a sub-service definition is meant for, and
// the rule that decides whether it is started on the running one.
#pragma once

#include <cstdint>

#include "daemon/published.h"

namespace norv {

enum TOperatingSystem : std::uint8_t {
  osUnknown,
  osWindows,
  osLinux,
  osOSX,
  osBSD,
  osPOSIX,
  // Linux distributions, first group.
  osArch,
  osAurox,
  osDebian,
  osFedora,
  osGentoo,
  osKnoppix,
  osMint,
  osMandrake,
  osMandriva,
  osNovell,
  osUbuntu,
  osSlackware,
  osSolaris,
  osSuse,  // a distribution
  osSynology,
  // Linux distributions, second group.
  osTrustix,
  osClear,
  osUnited,
  osRedHat,
  osLFS,
  osOracle,
  osMageia,
  osCentOS,
  osCloud,
  osXen,
  osAmazon,
  osCoreOS,
  osAlpine,
  osAndroid,
  osRpm,
};

/// Value names of TOperatingSystem, for the `OS` key.
extern const TEnumInfo OperatingSystemInfo;

/// A Linux distribution value (osArch..osSlackware, osSuse, osTrustix..osRpm).
bool IsLinuxDistribution(TOperatingSystem os);

/// The running system as seen by definitions: osWindows or osLinux.
TOperatingSystem RunningOperatingSystem();

/// True when a definition meant for `wanted` is started on `running`: either
/// is osUnknown, or they are equal, or one is osLinux and the other a
/// distribution, or one is osPOSIX and the other is not osWindows.
bool OperatingSystemMatches(TOperatingSystem wanted, TOperatingSystem running = RunningOperatingSystem());

}  // namespace norv
