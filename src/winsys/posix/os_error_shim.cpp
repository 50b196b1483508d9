// TEMPORARY, until the platform layer's system information lands: the error
// name used by the launcher's log lines. Remove this file on that merge.
#include <cstring>
#include <string>

#include "winsys/system_info.h"

namespace norv {

std::string OsErrorName(int code) {
  const char* name = strerrorname_np(code);
  return name ? name : std::to_string(code);
}

}  // namespace norv
