// Sending one notification of a sub-service to each target of its Notify
// list: a URL called, a mail written, a program run, or a text file appended.
//
// Thread contract: runs on the caller's thread (a runner or the watchdog)
// and holds no lock while it sends; any number of notifications may be sent
// at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "supervisor/notify_reason.h"

namespace norv {

class TSupervisor;
class TSubService;

/// The targets of a Notify list: split at ',', each trimmed of blanks and
/// control characters; empty ones dropped.
std::vector<std::string> NotifyTargets(std::string_view notify);

/// At least 6 characters and beginning with "http:" or "https:", in any case.
bool IsUrlTarget(std::string_view target);

/// One target made ready to send: the target's own placeholders expanded
/// first (ExpandEntry, no quote stripping), then "%what%" replaced by the
/// reason text, "%urimsg%" (URL targets only) by the URL-encoded message and
/// "%msg%" by the message. The inserted values are never expanded, so a
/// message arrives byte for byte whatever '%' it holds. Raises the
/// expansion errors.
std::string PrepareNotifyTarget(TSupervisor& owner, const TSubService& service, std::string_view target,
                                std::string_view reasonText, const std::string& message);

/// Sends `message` for `reason` to every target of `service.Notify`, in
/// order, and logs "DoNotify <reason> <name>: <message> res=<result>" at trace
/// level for each. A failing target never stops the next one.
void SendNotification(TSupervisor& owner, TSubService& service, TDoNotify reason, const std::string& message);

}  // namespace norv
