// Sending one notification of a sub-service to each target of its Notify
// list: a URL called, a mail written, a program run, or a text file appended.
//
// Thread contract: SendNotification only prepares the targets on the
// caller's thread (a runner or the watchdog) and queues them on the
// supervisor's notification queue, whose thread sends them; the caller never
// waits for a target. Every target is bounded by NotifyTimeoutMS.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "supervisor/notify_reason.h"

namespace norv {

class TSupervisor;
class TSubService;
struct TNotifyAbort;

/// The targets of a Notify list: split at ',', each trimmed of blanks and
/// control characters; empty ones dropped.
std::vector<std::string> NotifyTargets(std::string_view notify);

/// At least 6 characters and beginning with "http:" or "https:", in any case.
bool IsUrlTarget(std::string_view target);

enum class TNotifyKind { Url, Mail, ProgramOrFile };

/// One target of one notification, ready to send: its markers and
/// placeholders replaced.
struct TNotifyDelivery {
  TNotifyKind Kind = TNotifyKind::ProgramOrFile;
  std::string Target;              ///< as written in Notify: the name it has in the log
  std::string Text;                ///< the URL or the mail address
  std::vector<std::string> Words;  ///< a program's command line, or the text file as the first word
  std::string Error;               ///< why it could not be prepared; nothing is sent then
};

/// The kind of a target and its text. The markers "%what%" (the reason
/// text), "%urimsg%" (URL targets only: the message URL-encoded, a space as
/// '+') and "%msg%" (the message) are replaced by their values, and every
/// other placeholder is expanded (ExpandEntry, no quote stripping); the
/// values inserted are never expanded again, so a message arrives byte for
/// byte whatever '%' it holds.
/// - A URL (IsUrlTarget, after a leading placeholder is expanded): every
///   value but that of a leading placeholder (the target's base) is
///   percent-encoded, so a space or '&' cannot break the query.
/// - A mail address: the target's own text holds '@'.
/// - Otherwise the target is split into words first, then each word gets its
///   values: "%msg%" stays one argument whatever quotes, backslashes or
///   blanks it holds.
/// Raises the expansion errors.
TNotifyDelivery PrepareNotifyDelivery(TSupervisor& owner, const TSubService& service, std::string_view target,
                                      std::string_view reasonText, const std::string& message);

/// The text of a prepared target: the URL, the address, or the command
/// line whose words are the delivery's words (quoted as needed). Raises what
/// PrepareNotifyDelivery raises.
std::string PrepareNotifyTarget(TSupervisor& owner, const TSubService& service, std::string_view target,
                                std::string_view reasonText, const std::string& message);

/// The last error of each target that failed, per sub-service, so that a
/// failure is logged once until its error changes or the target succeeds.
/// Used by the sending thread only.
class TNotifyFailures {
 public:
  /// Logs "Notification <reason> of <name> to <target> failed: <error>" at
  /// warning level unless it is the error last logged for that target; an
  /// empty error (a success) forgets the target's last error.
  void Note(const std::string& serviceName, std::string_view reasonText, const std::string& target,
            const std::string& error);

 private:
  std::map<std::string, std::string> LastError_;
};

/// Sends one prepared notification to its targets in order, on the calling
/// thread (the queue's), and logs "DoNotify <reason> <name>: <message>
/// res=<result>" at trace level for each. A failing target never stops the
/// next one.
void DeliverNotification(TSupervisor& owner, const std::string& serviceName, TDoNotify reason,
                         const std::string& message, const std::vector<TNotifyDelivery>& targets,
                         TNotifyFailures& failures, TNotifyAbort& abort);

/// Prepares `message` for `reason` for every target of `service.Notify` and
/// queues it on the supervisor's notification queue.
void SendNotification(TSupervisor& owner, TSubService& service, TDoNotify reason, const std::string& message);

}  // namespace norv
