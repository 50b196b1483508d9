/*
 * Creates a temporary group and user with the groupadd and useradd commands, and removes them with
 * userdel and groupdel, but only when the effective user is root. Both names come from the process
 * id, so test processes that run at the same time get different names. File rights are read and
 * set with stat, chown and chmod. The security-descriptor check has no POSIX counterpart and
 * always reports false.
 */
#include "common/test_accounts.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/launcher.h"

namespace norv::test {

namespace {

int Run(const std::string& cmd) { return RunCommand(cmd, true, "", 0); }

}  // namespace

bool CanSwitchAccounts() { return geteuid() == 0; }

TTestAccount::TTestAccount() {
  if (!CanSwitchAccounts()) return;
  // The tag keeps the last six digits of the pid: pid 12345678 gives "345678" and the names
  // "norvtg345678" and "norvtu345678".
  const std::string tag = std::to_string(getpid() % 1000000);
  Group = "norvtg" + tag;
  User = "norvtu" + tag;
  Made = Run("/usr/sbin/groupadd " + Group) == 0 &&
         Run("/usr/sbin/useradd -M -N -g nogroup -G " + Group + " -d /nonexistent -s /bin/false " + User) == 0;
  const passwd* user = Made ? getpwnam(User.c_str()) : nullptr;
  const group* made = Made ? getgrnam(Group.c_str()) : nullptr;
  // Made stays true only when both lookups find the new entries, so Uid and Gid are set only for
  // an account that exists.
  Made = user && made;
  if (Made) {
    Uid = user->pw_uid;
    Gid = made->gr_gid;
  }
}

TTestAccount::~TTestAccount() {
  // User is empty only when the process is not root. As root, deletion is tried even if creation
  // failed partway, so a group made without its user is still removed.
  if (User.empty()) return;
  Run("/usr/sbin/userdel " + User);
  Run("/usr/sbin/groupdel " + Group);
}

bool ReadFileRights(const std::string& path, TFileRights& rights) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return false;
  // The 07777 mask keeps the setuid, setgid, sticky and permission bits and drops the file-type
  // bits.
  rights = {info.st_uid, info.st_gid, static_cast<std::uint32_t>(info.st_mode & 07777)};
  return true;
}

bool WriteFileRights(const std::string& path, const TFileRights& rights) {
  // chmod runs only when chown succeeded.
  return chown(path.c_str(), rights.Uid, rights.Gid) == 0 && chmod(path.c_str(), rights.Mode) == 0;
}

bool OthersWhoMayWriteSddl(const std::string&, std::string&) { return false; }

}  // namespace norv::test
