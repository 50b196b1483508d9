// Who a file's security descriptor lets write it (Windows, platform-internal;
// file_trust.h is the interface). Taking the descriptor itself lets tests
// build descriptors of every shape without files or accounts.
#pragma once

#include <string>

namespace norv::win32 {

/// "" when only Administrators and SYSTEM may write or take over what
/// `descriptor` (a SECURITY_DESCRIPTOR) guards: its owner is one of them and
/// every allowing entry of its DACL that grants a write, delete or rights
/// change goes to one of them (or to the owner, or OWNER RIGHTS). Otherwise
/// who else may, for a message: "owned by DOMAIN\name", "no access list
/// (everyone may write it)", "DOMAIN\name may write it", joined by ", ".
std::string OthersWhoMayWriteDescriptor(const void* descriptor);

}  // namespace norv::win32
