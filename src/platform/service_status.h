// The one-line status a service manager shows beside a running service's
// state (Linux: systemd's STATUS, shown by "systemctl status"). The service
// host listens while it runs under the service manager; everyone else's
// reports go nowhere. Windows has no such line and never listens.
#pragma once

#include <functional>
#include <string>

namespace norv {

/// True while a host listens, so that a caller need not build the text for
/// nothing.
bool ServiceStatusWanted();
/// Hands `text` to the listening host, unless it equals the last one handed.
/// Any thread; reports are passed on one at a time, in order.
void ReportServiceStatus(const std::string& text);

/// For the service host: `listener` receives the reports from now on; an
/// empty one ends the listening (and waits for a report being passed on).
void ListenToServiceStatus(std::function<void(const std::string&)> listener);

}  // namespace norv
