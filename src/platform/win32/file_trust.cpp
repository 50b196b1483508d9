/*
 * Reports who besides Administrators and SYSTEM could change a file or folder, judged from its
 * owner and access list, and builds icacls commands to tighten it. OthersWhoMayWrite reads the
 * security descriptor by path and hands it to OthersWhoMayWriteDescriptor, which collects its
 * findings into one comma-separated string. An empty string means nothing was found, and also
 * comes back when the path does not exist. RunsWithSystemRights tells whether this process's token
 * user is LocalSystem.
 */
#include "platform/file_trust.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "base/text.h"
#include "platform/system_info.h"
#include "platform/win32/security_descriptor.h"
#include "platform/win32/wide.h"

namespace norv {

namespace {

// Rights that change a file or folder, what it holds, or who may.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                     FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                     GENERIC_ALL | MAXIMUM_ALLOWED;

// A null SID counts as neither account.
bool IsAdministration(PSID sid) {
  return sid && (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid));
}

std::string AccountName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  // Gives "DOMAIN\name", or the bare name when the domain is empty; if the lookup fails, the SID's
  // string form is used instead.
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
    return domain[0] ? Narrow(domain) + "\\" + Narrow(name) : Narrow(name);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string result = Narrow(text);
  LocalFree(text);
  return result;
}

// Only items after the first get the ", " separator.
void Add(std::string& list, const std::string& who) { list += (list.empty() ? "" : ", ") + who; }

}  // namespace

namespace win32 {

std::string OthersWhoMayWriteDescriptor(const void* descriptor) {
  auto sd = const_cast<PSECURITY_DESCRIPTOR>(descriptor);
  std::string others;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  // A non-administration owner is reported because an owner can always rewrite the access list.
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner)
    Add(others, "no owner");
  else if (!IsAdministration(owner))
    Add(others, "owned by " + AccountName(owner));
  BOOL present = FALSE;
  PACL dacl = nullptr;
  // A missing or null access list grants everyone full access, so the entry walk is skipped.
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) {
    Add(others, "no access list (everyone may write it)");
    return others;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    // Deny entries and inherit-only entries, which bind only children, are skipped.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!(allowed->Mask & kWriteRights)) continue;
    PSID sid = &allowed->SidStart;
    // Entries for the owner or OWNER RIGHTS are excused only when the owner is itself an
    // administration account.
    bool ownerItself = owner && IsAdministration(owner) &&
                       (EqualSid(sid, owner) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid));
    if (IsAdministration(sid) || ownerItself) continue;
    Add(others, AccountName(sid) + " may write it");
  }
  return others;
}

}  // namespace win32

bool RunsWithSystemRights() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  // If the token user does not fit in 256 bytes, the query fails and the answer is false.
  alignas(TOKEN_USER) BYTE buffer[256];
  DWORD size = 0;
  bool system = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid);
  CloseHandle(token);
  return system;
}

std::string OthersWhoMayWrite(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring wide = Widen(path);
  while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  DWORD rc = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   nullptr, nullptr, &sd);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS) return Fmt("its rights cannot be read (%)", OsErrorText(static_cast<int>(rc)));
  std::string others = win32::OthersWhoMayWriteDescriptor(sd);
  LocalFree(sd);
  return others;
}

// The path appears twice: the first command sets the owner, the second replaces inherited entries
// with explicit ones.
std::string TrustRepairHint(const std::string& path) {
  return Fmt("only Administrators and SYSTEM may write it (icacls \"%\" /setowner Administrators, then icacls "
             "\"%\" /inheritance:r /grant:r Administrators:F SYSTEM:F Users:RX)",
             path, path);
}

}  // namespace norv
