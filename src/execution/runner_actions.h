// The two action kinds that drive a keep-alive runner: `start` creates it,
// `stop` ends it. Called by RunAction only.
#pragma once

#include "execution/action_parser.h"

namespace norv {

class TSupervisor;
class TSubService;

/// Opens the redirection file (a failure is logged and the start goes on
/// without it), builds the environment and the work folder, creates the
/// runner and records it in LevelRunners and StartCommand. Raises ESupervisor
/// "<name>: only a single "start" is allowed per service" when one runs.
void RunStartKind(TSupervisor& owner, TSubService& service, const TActionTarget& target);

/// Aborts the runner that `start` created, with the definition's own grace
/// period, and waits up to three grace periods (1 s without one) for its end.
/// Nothing when nothing was started; raises ESupervisor
/// "<name> "stop:<target>" does not match "start:<command>"" for another target.
void RunStopKind(TSupervisor& owner, TSubService& service, const TActionTarget& target);

}  // namespace norv
