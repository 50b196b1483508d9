// The account a program runs under when its definition names one (User,
// Group). It is resolved before the launch, so that a name that cannot be
// resolved is a start error and never a launch under the supervisor's own
// account; the launcher only applies what it holds.
//
// Thread contract: ResolveRunAccount may run in any thread; a resolved
// account is read-only and may be shared by launches in several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norv {

struct TRunAccount {
  TRunAccount() = default;
  ~TRunAccount();
  TRunAccount(const TRunAccount&) = delete;
  TRunAccount& operator=(const TRunAccount&) = delete;

  // Linux: applied in the child before exec (groups, group, user), and
  // HOME, USER, LOGNAME, SHELL added to the environment unless given.
  std::uint32_t Uid = 0;
  std::uint32_t Gid = 0;
  std::vector<std::uint32_t> Groups;  ///< supplementary groups
  std::string Name;
  std::string Home;
  std::string Shell;
  /// Linux: false when the account is our own (nothing to switch).
  bool Switch = true;
  // Windows: a primary logon token (HANDLE), closed with the account.
  void* Token = nullptr;
};

/// What a definition asks for. `User` empty: no account of its own (then
/// `Group` must be empty too on Windows; on Linux it changes only the group).
/// `Password`: Windows only, the machine-encrypted form the /password verb
/// stores (EncryptSecretForMachine), empty for the built-in service accounts.
struct TRunAccountRequest {
  std::string User;
  std::string Group;
  std::string Password;
};

/// The account, resolved; null with `error` set (naming the value that
/// failed) when it cannot be: an unknown or malformed name, a supervisor
/// that lacks the right to switch accounts, a logon that fails.
std::shared_ptr<const TRunAccount> ResolveRunAccount(const TRunAccountRequest& request, std::string& error);

/// Linux: gives the file `path` (ours) to the account's group, readable by
/// it and by no one else (0640). Windows: nothing to do. False on failure.
bool ShareWithAccountGroup(const std::string& path, const TRunAccount& account);

/// Encrypts `secret` so that only this machine can read it back, as printable
/// text for a definition file (Windows: machine-scope data protection;
/// Linux: not supported, raises). Raises std::runtime_error on failure.
std::string EncryptSecretForMachine(const std::string& secret);
/// The reverse of EncryptSecretForMachine; false (with `error`) when the
/// text is not one this machine made.
bool DecryptSecretForMachine(const std::string& sealed, std::string& secret, std::string& error);

}  // namespace norv
