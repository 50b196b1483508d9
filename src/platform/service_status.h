// The one-line status a service manager shows beside a running service's
// state (Linux: systemd's STATUS, shown by "systemctl status"). The service
// host listens while it runs under the service manager; everyone else's
// reports go nowhere. Windows has no such line and never listens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace norv {

/// True while a host listens, so that a caller need not build the text for
/// nothing.
bool ServiceStatusWanted();
/// Keeps `text` as the latest status and, when it differs from the one
/// before, tells the listening host. Never blocks on the host: a burst of
/// reports becomes one line, the latest. Any thread.
void ReportServiceStatus(const std::string& text);

/// For the service host: `onChange` is called (on the reporting thread; it
/// must only signal) whenever a new status waits; an empty one ends the
/// listening.
void ListenToServiceStatus(std::function<void()> onChange);
/// The latest status not taken yet, or "" when there is none.
std::string TakeServiceStatus();

/// A start in progress begins a step that may take up to `ms` milliseconds
/// (InfiniteWaitMs: the step has no limit of its own), so that the host can
/// ask the service manager for that long before it gives up on the start.
/// Any thread; nothing when no host listens.
void ReportServiceStartStep(std::uint32_t ms);
/// For the service host: `onStep` is called on the reporting thread with each
/// step's limit; an empty one ends the listening.
void ListenToServiceStartSteps(std::function<void(std::uint32_t ms)> onStep);

/// An ordered stop in progress begins a level, after which what is still to
/// stop may take up to `ms` milliseconds, so that the host can tell the
/// service manager how long to wait. Any thread; nothing when no host listens.
void ReportServiceStopStep(std::uint32_t ms);
/// For the service host: `onStep` is called on the reporting thread with
/// each level's remaining time (it must only store it); an empty one ends
/// the listening.
void ListenToServiceStopSteps(std::function<void(std::uint32_t ms)> onStep);

}  // namespace norv
