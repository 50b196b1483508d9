// Running action strings: one action (RunAction) and a sub-service's start
// and stop lists (DoStart, DoStop). The watch list runs one action at a time
// through the supervisor's DoWatch.
//
// Thread contract: DoStart and DoStop run on the thread that starts or stops
// the supervisor (StopServices stops one level's sub-services on threads of
// their own, one per sub-service) or on the watchdog thread; DoWatch on the
// watchdog thread. Two threads never run actions of the same sub-service at
// once.
#pragma once

#include <cstdint>
#include <string>

#include "execution/action_parser.h"
#include "supervisor/sub_service.h"

namespace norv {

class TSupervisor;

/// Parses `action` for `context`, expands its parameter once, logs
/// "<context> <name>: <action> as [<kinds>] <parameter>" at debug level, and
/// runs the kinds in order until one reports it handled the action. Raises
/// ESupervisor: "DoStart <name> <target> <Kind> returned <got> but expected
/// <want>" (a failed check while starting), the start and stop kinds' errors,
/// and the expansion errors.
void RunAction(TSupervisor& owner, TSubService& service, TActionContext context, const TServiceAction& action);

/// Ends a hold by request, runs the start list (or "start" when the list is
/// empty and Run is set);
/// then schedules the first watch when there is a watch list. Exceptions pass
/// at once, and the watch is then not scheduled.
void DoStart(TSupervisor& owner, TSubService& service);

/// Runs the stop list (or "stop" when the list is empty and Run is set), each
/// action under its own guard, then sets ssStopped with "Shutdown" (and
/// " raised <class>: <message>" of the last failure). True when no action raised.
bool DoStop(TSupervisor& owner, TSubService& service);

/// HTTP GET of `url` with the supervisor's HttpTimeoutMS: the status code,
/// or -500 when the request failed in any way.
int HttpGetStatus(const TSupervisor& owner, const std::string& url);

/// The tcp: kind's result for "host:port" with the supervisor's
/// HttpTimeoutMS: 0 when a connection was accepted, 1 when not. A target
/// that is no "host:port" gives 1 and a warning that names it.
int TcpConnectStatus(const TSupervisor& owner, const std::string& target);

}  // namespace norv
