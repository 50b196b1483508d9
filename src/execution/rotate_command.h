// The "rotate" command: the output file of one sub-service, or those of all
// and the supervisor's own log, rotated at once (before a backup, after a
// deploy, or from an outside log rotator's post-rotation step).
//
// Thread contract: the watchdog thread, like the other commands.
#pragma once

#include <string>

#include "execution/command_channel.h"

namespace norv {

class TSupervisor;

/// `name` empty: every sub-service's output and the supervisor's log;
/// otherwise the sub-service of that name (as FindService matches it). The
/// reply lists what was rotated and what was not, and why.
TCommandReply RotateLogs(TSupervisor& supervisor, const std::string& name);

}  // namespace norv
