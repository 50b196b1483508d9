// Calendar time in the machine's time zone.
//
// Thread contract: callable from any thread at once (no shared buffer).
#pragma once

#include <ctime>

namespace norv {

/// `t` broken down in local time; all fields zero when the system cannot
/// convert it.
std::tm LocalTime(std::time_t t);

}  // namespace norv
