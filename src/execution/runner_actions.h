// The two action kinds that drive a keep-alive runner: `start` creates it,
// `stop` ends it. Called by RunAction only.
#pragma once

#include "execution/action_parser.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/exceptions.h"
#include "platform/run_account.h"

namespace norv {

class TSupervisor;
class TSubService;

/// A sub-service that cannot start as its definition asks (an account that
/// cannot be resolved, an environment file that is missing, refused or
/// malformed): nothing of it is launched; it fails, and the others of its
/// level still start.
class ERefusedStart : public ESupervisor {
 public:
  using ESupervisor::ESupervisor;
};

/// The account the definition's User, Group and Password name, resolved;
/// null when it names none. Raises ESupervisor "<name>: <why>" (naming the
/// value) when it cannot be resolved: the program must then not start.
std::shared_ptr<const TRunAccount> AccountOf(const TSubService& service);

/// `command` as status texts and log lines show it: only its program when
/// the definition's HideArguments is set.
std::string ShownCommand(const TSubService& service, std::string_view command);

/// Builds the environment (StartEnv, then the EnvironmentFile entries; a
/// missing, refused or malformed file raises ESupervisor naming it) and the
/// account (AccountOf), opens the redirection file (a failure is logged and
/// the start goes on without it; under an account its group may read it),
/// the work folder, creates the
/// runner and records it in LevelRunners and StartCommand. Raises ESupervisor
/// "<name>: only a single "start" is allowed per service" when one runs.
void RunStartKind(TSupervisor& owner, TSubService& service, const TActionTarget& target);

/// Aborts the runner that `start` created, with the definition's own grace
/// period, and waits up to three grace periods (1 s without one) for its end.
/// Nothing when nothing was started; raises ESupervisor
/// "<name> "stop:<target>" does not match "start:<command>"" for another target.
void RunStopKind(TSupervisor& owner, TSubService& service, const TActionTarget& target);

}  // namespace norv
