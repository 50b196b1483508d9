// TEMPORARY, until the platform layer's system information lands: the error
// name used by the launcher's log lines. Remove this file on that merge.
#include <string>

#include "winsys/system_info.h"

namespace norv {

std::string OsErrorName(int code) {
  switch (code) {
    case 2: return "ERROR_FILE_NOT_FOUND";
    case 3: return "ERROR_PATH_NOT_FOUND";
    case 5: return "ERROR_ACCESS_DENIED";
    case 6: return "ERROR_INVALID_HANDLE";
    case 8: return "ERROR_NOT_ENOUGH_MEMORY";
    case 87: return "ERROR_INVALID_PARAMETER";
    case 109: return "ERROR_BROKEN_PIPE";
    case 193: return "ERROR_BAD_EXE_FORMAT";
    case 267: return "ERROR_DIRECTORY";
    case 1223: return "ERROR_CANCELLED";
    default: return std::to_string(code);
  }
}

}  // namespace norv
