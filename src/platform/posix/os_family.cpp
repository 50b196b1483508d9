/*
 * Reports the running OS family, which is always Linux here.
 */
#include "platform/os_family.h"

namespace norv {

TOsFamily RunningOsFamily() { return TOsFamily::Linux; }

}  // namespace norv
