// Accounts and file rights for the least-privilege tests: a user and a group
// made for a test (Linux, as root) and the owner and mode bits of files.
// Windows has none of these: the functions report that, and the tests skip.
#pragma once

#include <cstdint>
#include <string>

namespace norv::test {

/// Programs may be started under another account here (Linux, as root).
bool CanSwitchAccounts();

/// A group and a user in it as a supplementary group (primary group nogroup,
/// no home, shell /bin/false), made with useradd and removed afterwards.
class TTestAccount {
 public:
  TTestAccount();
  ~TTestAccount();
  TTestAccount(const TTestAccount&) = delete;
  TTestAccount& operator=(const TTestAccount&) = delete;
  std::string User, Group;
  std::uint32_t Uid = 0, Gid = 0;  ///< the user's id and the made group's id
  bool Made = false;
};

/// Owner, group and permission bits (07777) of `path`; false when unknown.
struct TFileRights {
  std::uint32_t Uid = 0, Gid = 0, Mode = 0;
};
bool ReadFileRights(const std::string& path, TFileRights& rights);
/// Sets owner, group and permission bits of `path`; false on failure.
bool WriteFileRights(const std::string& path, const TFileRights& rights);

/// Windows: who else the security descriptor written as `sddl` lets write
/// (the supervisor's check, fed a descriptor built for the test); false
/// where there are no such descriptors (Linux) or `sddl` is not one.
bool OthersWhoMayWriteSddl(const std::string& sddl, std::string& others);

}  // namespace norv::test
