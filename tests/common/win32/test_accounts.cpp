/*
 * Supplies the Windows side of the test account helpers. Account switching and file-rights reading
 * or writing report no support. The SDDL check converts the text to a descriptor and asks a
 * platform helper who else may write it.
 */
#include "common/test_accounts.h"

#include <windows.h>
#include <sddl.h>

#include "platform/win32/security_descriptor.h"
#include "platform/win32/wide.h"

namespace norv::test {

bool CanSwitchAccounts() { return false; }

TTestAccount::TTestAccount() = default;
TTestAccount::~TTestAccount() = default;

bool ReadFileRights(const std::string&, TFileRights&) { return false; }
bool WriteFileRights(const std::string&, const TFileRights&) { return false; }

bool OthersWhoMayWriteSddl(const std::string& sddl, std::string& others) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr))
    return false;
  others = win32::OthersWhoMayWriteDescriptor(sd);
  // The descriptor is allocated by the conversion call and must be freed with LocalFree once the
  // helper has read it.
  LocalFree(sd);
  return true;
}

}  // namespace norv::test
