/*
 * Maps each TSharedFileResult to its enumerator name without the sfr prefix; a value outside the
 * enumeration falls through the switch to "Failed".
 */
#include "platform/shared_file.h"

namespace norv {

const char* SharedFileResultText(TSharedFileResult result) {
  switch (result) {
    case sfrOpened: return "Opened";
    case sfrSharingViolation: return "SharingViolation";
    case sfrNotFound: return "NotFound";
    case sfrFailed: return "Failed";
    case sfrLink: return "Link";
  }
  return "Failed";
}

}  // namespace norv
