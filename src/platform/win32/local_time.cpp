/*
 * Local calendar fields for a time_t; all fields are zero when the conversion fails.
 */
#include "platform/local_time.h"

namespace norv {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  if (localtime_s(&tm, &t) != 0) tm = std::tm{};
  return tm;
}

}  // namespace norv
