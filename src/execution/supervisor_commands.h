// The commands a running supervisor takes from its command folder: reload,
// resume, and restart, stop or start of one sub-service by name.
//
// Thread contract: the watchdog thread only, between its watch runs, so a
// command never runs actions of a sub-service while a watch restart does.
#pragma once

#include <string_view>

#include "execution/command_channel.h"

namespace norv {

class TSupervisor;

/// Acts on one command line and says what came of it; never raises.
///  "reload": ReloadServices (its error text is the failed reply).
///  "resume": the runners paused before a retry relaunch at once, as on the
///  service manager's continue control.
///  "stop <name>": the stop actions, then held: Stopped, "stopped by request".
///  "start <name>": the hold ends; a parked runner relaunches, else DoStart.
///  "restart <name>": stop and start as above, with no retry notification.
///  "rotate [<name>]": RotateLogs (the output of one, or of all and the log).
///  "signal <name> <SIGNAL>": SignalSubService.
/// Names are matched as FindService does. Anything else fails and changes nothing.
TCommandReply RunSupervisorCommand(TSupervisor& supervisor, std::string_view command);

}  // namespace norv
