// A named signal sent to a sub-service's running program on request: the
// "signal <name> <SIGNAL>" command and the `signal:` action kind, for
// programs that reload their configuration or reopen their logs on a signal.
//
// Thread contract: any thread; the program's pid is read under the owner's
// StateLock(), the signal is sent after it is let go.
#pragma once

#include <string>
#include <string_view>

namespace norv {

class TSupervisor;
class TSubService;

/// Sends `signal` (a name SignalProgram takes on this platform) to the
/// program the runner of `service` keeps running. False, with `why`, when
/// the signal is unknown here ("unknown signal ..."), when no program runs
/// ("<name> has no running program") or when it could not be delivered.
bool SignalSubService(TSupervisor& supervisor, TSubService& service, std::string_view signal, std::string& why);

}  // namespace norv
