/*
 * Turns a requested user and group into the uid, gid, home, shell and supplementary groups a
 * program will run under, read from the system account database. ResolveRunAccount looks the user
 * up by id or name, or takes the effective user when none is given. It then applies a requested
 * group, gathers the supplementary groups for the resulting name and primary gid, and refuses any
 * account other than its own unless the process runs as root. The secret functions only refuse,
 * because stored passwords belong to Windows accounts.
 */
#include "platform/run_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "base/text.h"

namespace norv {

namespace {

// The largest group count the retry loop of FindSupplementaryGroups will ask getgrouplist for.
constexpr int kMaxGroups = 65536;

// A whole number of digits only, as account ids are written.
bool ParseId(const std::string& text, std::uint32_t& id) {
  // More than 10 digits cannot fit in 32 bits. from_chars rejects signs and overflow, so
  // "4294967296" fails, and end must reach the last character, so "12a" fails.
  if (text.empty() || text.size() > 10) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return ec == std::errc() && end == text.data() + text.size();
}

bool LooksLikeName(const std::string& text) {
  // ':' separates fields and ',' separates members in the passwd and group files, so names holding
  // them are refused along with control characters and spaces.
  if (text.empty() || text.size() > 256 || text.front() == '-') return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == '/' || c == ',') return false;
  return true;
}

std::vector<char> LookupBuffer() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // Four times the size sysconf suggests, or 65536 bytes when it reports no limit.
  return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) * 4 : 65536);
}

// The account entry of a user name or id; false with `error` when none.
bool FindUser(const std::string& user, TRunAccount& account, std::string& error) {
  std::vector<char> buffer = LookupBuffer();
  passwd entry{}, *found = nullptr;
  std::uint32_t id = 0;
  int rc;
  // Digits are tried as an id first, so an account whose name is all digits is always looked up by
  // number.
  if (ParseId(user, id))
    rc = getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found);
  else if (LooksLikeName(user))
    rc = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  else {
    error = Fmt("User \"%\" is not a user name or id", EscapeControlChars(user));
    return false;
  }
  // found stays null both when the lookup failed (rc nonzero) and when no such account exists (rc
  // 0), so rc alone chooses the message.
  if (!found) {
    error = rc ? Fmt("User \"%\" cannot be looked up (%)", user, std::string(strerror(rc)))
               : Fmt("User \"%\" is not an account of this system", user);
    return false;
  }
  account.Uid = entry.pw_uid;
  account.Gid = entry.pw_gid;
  account.Name = entry.pw_name ? entry.pw_name : "";
  // An empty home becomes "/" and an empty shell becomes "/bin/sh".
  account.Home = entry.pw_dir && *entry.pw_dir ? entry.pw_dir : "/";
  account.Shell = entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh";
  return true;
}

bool FindGroup(const std::string& group, std::uint32_t& gid, std::string& error) {
  if (ParseId(group, gid)) return true;  // a group needs no entry of its own
  if (!LooksLikeName(group)) {
    error = Fmt("Group \"%\" is not a group name or id", EscapeControlChars(group));
    return false;
  }
  std::vector<char> buffer = LookupBuffer();
  ::group entry{}, *found = nullptr;
  int rc;
  // Groups with many members need more room than the system suggests.
  while ((rc = getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 24))
    buffer.resize(buffer.size() * 4);
  if (!found) {
    error = rc ? Fmt("Group \"%\" cannot be looked up (%)", group, std::string(strerror(rc)))
               : Fmt("Group \"%\" is not a group of this system", group);
    return false;
  }
  gid = entry.gr_gid;
  return true;
}

bool FindSupplementaryGroups(TRunAccount& account, std::string& error) {
  int count = 64;
  std::vector<gid_t> groups;
  for (;;) {
    groups.resize(static_cast<std::size_t>(count));
    int asked = count;
    if (getgrouplist(account.Name.c_str(), account.Gid, groups.data(), &count) >= 0) break;
    // getgrouplist returns -1 when the array is too small. Where it did not raise count to the
    // size needed, the request is doubled instead, for example 64 becomes 128.
    if (count <= asked) count = asked * 2;
    if (count > kMaxGroups) {
      error = Fmt("User \"%\": too many groups", account.Name);
      return false;
    }
  }
  // The array shrinks to the number of groups actually returned.
  groups.resize(static_cast<std::size_t>(count));
  account.Groups.assign(groups.begin(), groups.end());
  return true;
}

}  // namespace

TRunAccount::~TRunAccount() = default;

std::shared_ptr<const TRunAccount> ResolveRunAccount(const TRunAccountRequest& request, std::string& error) {
  auto account = std::make_shared<TRunAccount>();
  if (!request.Password.empty()) {
    error = "Password is for Windows accounts only";
    return nullptr;
  }
  if (request.User.empty()) {
    // Only another group: the user stays ours.
    account->Uid = geteuid();
    account->Gid = getegid();
    std::string ownName;
    std::vector<char> buffer = LookupBuffer();
    passwd entry{}, *found = nullptr;
    if (getpwuid_r(account->Uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
      ownName = entry.pw_name;
    // An effective uid with no account name is looked up by its number, which FindUser parses as
    // an id.
    if (!FindUser(ownName.empty() ? std::to_string(account->Uid) : ownName, *account, error)) return nullptr;
  } else if (!FindUser(request.User, *account, error)) {
    return nullptr;
  }
  // A requested group replaces the user's primary gid and then becomes the base of the
  // supplementary list.
  if (!request.Group.empty() && !FindGroup(request.Group, account->Gid, error)) return nullptr;
  if (!FindSupplementaryGroups(*account, error)) return nullptr;
  if (account->Uid == geteuid() && account->Gid == getegid()) {
    account->Switch = geteuid() == 0;  // root sets its groups as the account says; others keep theirs
  } else if (geteuid() != 0) {
    error = Fmt("User \"%\"%: the supervisor is not root and cannot run a program under another account",
                request.User, request.Group.empty() ? std::string() : Fmt(" Group \"%\"", request.Group));
    return nullptr;
  }
  return account;
}

bool ShareWithAccountGroup(const std::string& path, const TRunAccount& account) {
  // The owner is kept (-1) and the group becomes the account's gid; mode 0640 lets that group read
  // the file.
  return chown(path.c_str(), static_cast<uid_t>(-1), account.Gid) == 0 && chmod(path.c_str(), 0640) == 0;
}

std::string EncryptSecretForMachine(const std::string&) {
  throw std::runtime_error("passwords are stored for Windows accounts only");
}

bool DecryptSecretForMachine(const std::string&, std::string&, std::string& error) {
  error = "passwords are stored for Windows accounts only";
  return false;
}

}  // namespace norv
