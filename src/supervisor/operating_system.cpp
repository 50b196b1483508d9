/*
 * Names the operating-system values and decides whether a definition meant for one system is
 * started on the running one. osUnknown on either side matches anything. osLinux covers every
 * distribution value, and osPOSIX covers every value except osWindows.
 */
#include "supervisor/operating_system.h"

#include "platform/os_family.h"

namespace norv {

const TEnumInfo OperatingSystemInfo{{
    "osUnknown",  "osWindows", "osLinux",  "osOSX",     "osBSD",      "osPOSIX",   "osArch",    "osAurox",
    "osDebian",   "osFedora",  "osGentoo", "osKnoppix", "osMint",     "osMandrake", "osMandriva", "osNovell",
    "osUbuntu",   "osSlackware", "osSolaris", "osSuse", "osSynology", "osTrustix", "osClear",   "osUnited",
    "osRedHat",   "osLFS",     "osOracle", "osMageia",  "osCentOS",   "osCloud",   "osXen",     "osAmazon",
    "osCoreOS",   "osAlpine",  "osAndroid", "osRpm",
}};

bool IsLinuxDistribution(TOperatingSystem os) {
  // osSolaris and osSynology lie inside the numeric span but are excluded, while osSuse between
  // them is included on its own.
  return (os >= osArch && os <= osSlackware) || os == osSuse || (os >= osTrustix && os <= osRpm);
}

TOperatingSystem RunningOperatingSystem() {
  // Every non-Windows platform is reported as osLinux, so a definition for osOSX or osBSD is not
  // started, while one for osPOSIX is.
  return RunningOsFamily() == TOsFamily::Windows ? osWindows : osLinux;
}

namespace {

// One direction of the family rules; the caller tries both.
bool Covers(TOperatingSystem family, TOperatingSystem other) {
  if (family == osLinux) return IsLinuxDistribution(other);
  if (family == osPOSIX) return other != osWindows;
  return false;
}

}  // namespace

bool OperatingSystemMatches(TOperatingSystem wanted, TOperatingSystem running) {
  if (wanted == osUnknown || running == osUnknown || wanted == running) return true;
  return Covers(wanted, running) || Covers(running, wanted);
}

}  // namespace norv
