// Which kind of operating system the program runs on.
#pragma once

#include <cstdint>

namespace norv {

enum class TOsFamily : std::uint8_t { Windows, Linux };

/// The running system's family; fixed for the build.
TOsFamily RunningOsFamily();

}  // namespace norv
