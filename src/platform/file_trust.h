// Who may write a configuration file or folder. A supervisor that runs with
// the system's highest rights runs what its configuration says with them, so
// the settings file, the services folder, the definitions, the environment
// files and the command folder must be writable by the administrators alone.
//
// Linux: owned by root, and neither group- nor world-writable.
// Windows: the DACL grants write access only to Administrators, SYSTEM, and
// the owner when the owner is one of those two.
//
// Thread contract: any thread.
#pragma once

#include <string>
#include <string_view>

namespace norv {

/// The supervisor runs as root (Linux) or LocalSystem (Windows): only then is
/// its configuration checked.
bool RunsWithSystemRights();

/// "" when only the administrators may write `path` (a file or a folder, a
/// link followed), or when nothing is there; otherwise who else may, for a
/// message: "owned by user 1000 (ann)", "writable by group 4 (adm)",
/// "writable by everyone", "Users may write it", or why the rights could not
/// be read.
std::string OthersWhoMayWrite(const std::string& path);

/// How to repair a refusal of `path`, for the message: "only root may write
/// it (chown root: <path>; chmod go-w <path>)" or its icacls form.
std::string TrustRepairHint(const std::string& path);

/// The check as the supervisor applies it: "" when it is not running with
/// system rights or OthersWhoMayWrite is ""; otherwise the refusal,
/// "<what> <path> is refused: <who>; <TrustRepairHint>".
std::string ConfigurationTrustProblem(std::string_view what, const std::string& path);

}  // namespace norv
