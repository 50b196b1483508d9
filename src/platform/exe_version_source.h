// Implemented by each platform for exe_info.cpp only: the version numbers and
// strings of the running executable (Windows: its VERSIONINFO resource;
// Linux: the fields compiled in from the project version). The build date and
// year are filled by the portable part, the same way on both targets.
#pragma once

#include "platform/exe_info.h"

namespace norv {

/// The four numbers and CompanyName; zeros and "" when there is no resource.
TFileVersion LoadExeVersionResource();

}  // namespace norv
