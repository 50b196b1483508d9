/*
 * Lists, from stat, who besides root can change a file: an owner other than root, a group with
 * write permission, or everyone; user and group names are added when the password or group
 * database knows them.
 */
#include "platform/file_trust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/text.h"

namespace norv {

namespace {

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  // A failed lookup or unknown uid gives an empty suffix, so the text shows the number alone, e.g.
  // "owned by user 1000".
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return Fmt(" (%)", entry.pw_name);
  return {};
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(65536);
  group entry{}, *found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return Fmt(" (%)", entry.gr_name);
  return {};
}

}  // namespace

bool RunsWithSystemRights() { return geteuid() == 0; }

std::string OthersWhoMayWrite(const std::string& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0)
    return errno == ENOENT ? std::string() : Fmt("its rights cannot be read (%)", std::string(strerror(errno)));
  std::string others;
  auto add = [&](const std::string& who) { others += (others.empty() ? "" : ", ") + who; };
  if (info.st_uid != 0) add(Fmt("owned by user %%", info.st_uid, UserName(info.st_uid)));
  if (info.st_mode & S_IWGRP) add(Fmt("writable by group %%", info.st_gid, GroupName(info.st_gid)));
  if (info.st_mode & S_IWOTH) add("writable by everyone");
  return others;
}

std::string TrustRepairHint(const std::string& path) {
  return Fmt("only root may write it (chown root: %; chmod go-w %)", path, path);
}

}  // namespace norv
