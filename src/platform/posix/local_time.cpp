/*
 * Converts a time to local calendar fields, all zero when localtime_r fails.
 */
#include "platform/local_time.h"

namespace norv {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) tm = std::tm{};
  return tm;
}

}  // namespace norv
