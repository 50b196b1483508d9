/*
 * Turns each comma-separated target of a sub-service's Notify list into a prepared delivery: a
 * URL, a mail address, or the words of a program or text file. This preparation runs on the
 * caller's thread, and a queued job then delivers the targets in order on the queue's thread.
 * Preparation splits a target into pieces so that the reason and message values are inserted
 * verbatim, and only the target's own text goes through ExpandEntry. Delivery reduces every
 * outcome to an error text, empty on success, which TNotifyFailures uses to log each distinct
 * failure once per service and target. A target whose preparation raised is still queued, with its
 * Error set, so it is logged like a failed send.
 */
#include "execution/notifier.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <ctime>
#include <system_error>

#include "base/command_line.h"
#include "base/log.h"
#include "base/text.h"
#include "base/text_encoding.h"
#include "daemon/daemon_texts.h"
#include "execution/exception_name.h"
#include "execution/notification_queue.h"
#include "execution/system_report.h"
#include "execution/text_file_append.h"
#include "platform/http_client.h"
#include "platform/launcher.h"
#include "platform/program_file.h"
#include "platform/system_info.h"
#include "supervisor/supervisor.h"

namespace norv {

namespace {

// A piece of a target: text of the target itself (expanded later) or a
// marker's value (inserted as it is).
struct TPiece {
  std::string Text;
  bool Value;
};
using TPieces = std::vector<TPiece>;

// Splits every target piece at `marker`, putting `value` in its place.
void ReplaceMarker(TPieces& pieces, std::string_view marker, const std::string& value) {
  TPieces result;
  for (TPiece& piece : pieces) {
    // Value pieces are never searched again, so a message holding "%what%" is not replaced by a
    // later marker.
    if (piece.Value) {
      result.push_back(std::move(piece));
      continue;
    }
    std::string_view text = piece.Text;
    // Example: {"a%msg%b", false} with value "X" gives {"a", false}, {"X", true}, {"b", false}. A
    // marker at either end leaves an empty text piece.
    for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker)) {
      result.push_back({std::string(text.substr(0, at)), false});
      result.push_back({value, true});
      text.remove_prefix(at + marker.size());
    }
    result.push_back({std::string(text), false});
  }
  pieces = std::move(result);
}

struct TMarkerValues {
  std::string What, UriMsg, Msg;
};

TPieces MarkedPieces(std::string_view text, const TMarkerValues& values, bool url) {
  TPieces pieces{{std::string(text), false}};
  ReplaceMarker(pieces, "%what%", values.What);
  // For non-URL targets "%urimsg%" stays in the target text and is expanded like any other
  // placeholder.
  if (url) ReplaceMarker(pieces, "%urimsg%", values.UriMsg);
  ReplaceMarker(pieces, "%msg%", values.Msg);
  return pieces;
}

std::string JoinExpanded(TSupervisor& owner, const TSubService& service, const TPieces& pieces) {
  std::string result;
  for (const TPiece& piece : pieces)
    result += piece.Value ? piece.Text : owner.ExpandEntry(&service, piece.Text, false);
  return result;
}

// The length of a placeholder "%name%" at the start of `text`; 0 when none.
size_t LeadingPlaceholder(std::string_view text) {
  // Example: "%Hook%/x" gives 6. "%%x" gives 0 because the close is at 1, an escaped percent.
  // "%abc" gives 0 because it has no closing '%'.
  if (text.size() < 3 || text[0] != '%') return 0;
  size_t close = text.find('%', 1);
  return close == std::string_view::npos || close == 1 ? 0 : close + 1;
}

// The target's own text of a URL, each placeholder's value percent-encoded;
// "%%" gives '%' and a lone '%' stays, as in every expansion.
std::string ExpandEncoded(TSupervisor& owner, const TSubService& service, std::string_view text) {
  std::string result;
  for (;;) {
    size_t open = text.find('%');
    // Example: "a%%b%Q%c" gives "a", then '%' from "%%", then the encoded expansion of "%Q%", then
    // "c". Text after an unclosed '%' is appended unchanged.
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) return result.append(text);
    result.append(text.substr(0, open));
    if (close == open + 1)
      result += '%';
    else
      result += PercentEncode(owner.ExpandEntry(&service, text.substr(open, close - open + 1), false));
    text.remove_prefix(close + 1);
  }
}

std::string PrepareUrl(TSupervisor& owner, const TSubService& service, std::string_view target,
                       const TMarkerValues& values) {
  // A leading placeholder is the target's base ("%Hook%/x"): inserted as it is.
  size_t base = LeadingPlaceholder(target);
  std::string result = base ? owner.ExpandEntry(&service, target.substr(0, base), false) : "";
  // UriMsg arrives already query-encoded by PrepareNotifyDelivery, so it is inserted as it is.
  TMarkerValues encoded{PercentEncode(values.What), values.UriMsg, PercentEncode(values.Msg)};
  for (const TPiece& piece : MarkedPieces(target.substr(base), encoded, true))
    result += piece.Value ? piece.Text : ExpandEncoded(owner, service, piece.Text);
  return result;
}

bool IsUrlAfterBase(TSupervisor& owner, const TSubService& service, std::string_view target) {
  // A leading placeholder that is a marker is never expanded here, so the reason or message cannot
  // make a target a URL.
  if (IsUrlTarget(target)) return true;
  size_t base = LeadingPlaceholder(target);
  if (!base || target.substr(0, base) == "%what%" || target.substr(0, base) == "%msg%" ||
      target.substr(0, base) == "%urimsg%")
    return false;
  return IsUrlTarget(owner.ExpandEntry(&service, target.substr(0, base), false) + std::string(target.substr(base)));
}

// The target split into words first, each word then given its values.
std::vector<std::string> PrepareWords(TSupervisor& owner, const TSubService& service, std::string_view target,
                                      const TMarkerValues& values) {
  std::vector<std::string> words;
  // A target that cannot be split gives no words, and SendToProgramOrFile then reports "no file or
  // program named".
  if (!SplitCommandLine(target, words)) return {};
  // Splitting happens before values go in, so a message with blanks or quotes stays inside its one
  // word.
  for (std::string& word : words) word = JoinExpanded(owner, service, MarkedPieces(word, values, false));
  return words;
}

std::string SystemErrorText(int code) { return std::generic_category().message(code); }

// "" when the target took the notification, else why not.
std::string HttpFailure(int status, const std::string& error) {
  // 2xx and 3xx count as taken. Example: a status of 404 gives "the server answered 404".
  if (status == HttpFailureStatus) return error.empty() ? "no answer" : error;
  if (status >= 200 && status < 400) return "";
  return Fmt("the server answered %", status);
}

std::string ProgramFailure(int result, std::uint32_t limitMs, bool timedOut, bool aborted) {
  // The order decides the text: a nonzero result after a stop is reported as the stop, even when
  // the limit also ran out.
  if (aborted && result != 0) return "ended by the stop";
  if (timedOut) return Fmt("did not end within % ms and was ended", limitMs);
  if (result == RunResultNothingRun) return "nothing to run";
  // A negative result carries the OS error negated.
  if (result < 0) return Fmt("cannot be run: %", OsErrorText(-result));
  if (result != 0) return Fmt("exited with code %", result);
  return "";
}

int RunNotifyProgram(const std::vector<std::string>& words, std::uint32_t limitMs, TNotifyAbort& abort,
                     std::string& error) {
  std::string cmd;
  if (!JoinCommandLine(words, cmd)) {
    error = "the program name cannot be passed on a command line";
    return RunResultNothingRun;
  }
  // The wake-up of a stop reaches the launch at once; the callback then
  // ends the program. Its output is only traced.
  TRunOptions options;
  options.WakeEvent = &abort.Wake;
  options.IdleCallMs = InfiniteWaitMs;
  // Ended programs get a short grace of their own, so a stop stays bounded.
  static const std::atomic<std::int32_t> graceSeconds{2};
  options.SoftStopTimeoutSeconds = &graceSeconds;
  int result = 0;
  const auto start = std::chrono::steady_clock::now();
  RunAndCapture(
      cmd, &result,
      [&](std::string_view text, TProcessId) {
        if (!text.empty()) TLog::Log(llTrace, "Notify program: %", text);
        return abort.Aborted.load();
      },
      limitMs, false, "", "", 0, options);
  // The launch does not say whether its limit ended the program; a program
  // that failed after the whole limit is taken as ended by it.
  const bool timedOut = result > 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limitMs);
  error = ProgramFailure(result, limitMs, timedOut, abort.Aborted.load());
  return result;
}

int SendToProgramOrFile(const std::string& serviceName, std::string_view reasonText,
                        const std::vector<std::string>& words, const std::string& message, std::uint32_t limitMs,
                        TNotifyAbort& abort, std::string& error) {
  if (words.empty() || words[0].empty()) {
    error = "no file or program named";
    return -1;
  }
  // Linux has no "MZ" images: a program target is a file this user may run
  // that is an ELF binary or a "#!" script (see IsProgramFile).
  if (IsProgramFile(words[0])) return RunNotifyProgram(words, limitMs, abort, error);
  // The entry reads "<reason> <name>: <message> [mem=<available>/<total>] [cpu=<load>]".
  TMemoryStatus memory = MemoryStatus();
  std::string entry = Fmt("% %: % [mem=%/%] [cpu=%]", reasonText, serviceName, message,
                          daemon_text::ByteSizeText(memory.Available), daemon_text::ByteSizeText(memory.Total),
                          CpuLoadText());
  // Cleared so that a failure setting no errno yields the message without system text (see below).
  errno = 0;
  std::string why;
  // Success returns 1 and leaves error empty. The result is only traced, and error alone decides
  // failure.
  if (AppendToTextFile(words[0], entry, NotifyFileMaxBytes, std::time(nullptr), &why)) return 1;
  // The failed notification is logged once by the caller, with this reason.
  int code = errno;
  // Without a reason from the append, the file name stands in the message.
  if (why.empty()) why = words[0];
  error = code ? Fmt("cannot append: % (%)", why, SystemErrorText(code)) : Fmt("cannot append: %", why);
  return 0;
}

int SendToTarget(TSupervisor& owner, const std::string& serviceName, std::string_view reasonText,
                 const TNotifyDelivery& target, const std::string& message, TNotifyAbort& abort,
                 std::string& error) {
  // The limit is passed to the URL call and to programs and files; the mail call gets none here.
  const std::uint32_t limitMs = NotifyTimeoutMs(owner.SupervisorSettings());
  switch (target.Kind) {
    case TNotifyKind::Url: {
      // The HTTP status is returned as the traced result; the failure text replaces the transport
      // error.
      int status = HttpGet(target.Text, static_cast<int>(limitMs), nullptr, &error);
      error = HttpFailure(status, error);
      return status;
    }
    case TNotifyKind::Mail:
      return owner.SendNotificationMail(serviceName, reasonText, target.Text, message, &error) ? 1 : 0;
    case TNotifyKind::ProgramOrFile:
      break;
  }
  return SendToProgramOrFile(serviceName, reasonText, target.Words, message, limitMs, abort, error);
}

// A URL target as the log shows it: a login in it is hidden.
std::string ShownTarget(const std::string& target) {
  if (!IsUrlTarget(target)) return target;
  size_t start = target.find("//");
  // Without "//", the login would start just after the scheme's ':'.
  start = start == std::string::npos ? target.find(':') + 1 : start + 2;
  size_t end = target.find_first_of("/?#", start);
  // Only an '@' before the first '/', '?' or '#' after the start counts; one in the path or query
  // leaves the target unchanged.
  size_t at = target.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return target;
  return target.substr(0, start) + "***" + target.substr(at);
}

}  // namespace

std::vector<std::string> NotifyTargets(std::string_view notify) {
  std::vector<std::string> targets;
  for (const std::string& part : SplitText(notify, ',')) {
    std::string target = TrimControl(part);
    if (!target.empty()) targets.push_back(std::move(target));
  }
  return targets;
}

bool IsUrlTarget(std::string_view target) {
  return target.size() >= 6 && (StartsWithText(target, "http:") || StartsWithText(target, "https:"));
}

TNotifyDelivery PrepareNotifyDelivery(TSupervisor& owner, const TSubService& service, std::string_view target,
                                      std::string_view reasonText, const std::string& message) {
  TNotifyDelivery delivery;
  delivery.Target = std::string(target);
  // UriMsg is the message query-encoded; Msg is the raw message.
  TMarkerValues values{std::string(reasonText), UrlEncodeQueryValue(message), message};
  if (IsUrlAfterBase(owner, service, target)) {
    delivery.Kind = TNotifyKind::Url;
    delivery.Text = PrepareUrl(owner, service, target, values);
    return delivery;
  }
  // The kind is the target's own: a message holding '@' does not make a
  // program target a mail address.
  TMarkerValues none;
  // With empty values every marker vanishes, so a "%msg%" target whose message is "a@b" stays a
  // program target.
  if (JoinExpanded(owner, service, MarkedPieces(target, none, false)).find('@') != std::string::npos) {
    delivery.Kind = TNotifyKind::Mail;
    // The mail address gets the real values, unencoded.
    delivery.Text = JoinExpanded(owner, service, MarkedPieces(target, values, false));
    return delivery;
  }
  // Kind keeps its default, ProgramOrFile.
  delivery.Words = PrepareWords(owner, service, target, values);
  return delivery;
}

std::string PrepareNotifyTarget(TSupervisor& owner, const TSubService& service, std::string_view target,
                                std::string_view reasonText, const std::string& message) {
  TNotifyDelivery delivery = PrepareNotifyDelivery(owner, service, target, reasonText, message);
  if (delivery.Kind != TNotifyKind::ProgramOrFile) return delivery.Text;
  std::string cmd;
  // The words are joined back into a command line, quoted as JoinCommandLine does it.
  JoinCommandLine(delivery.Words, cmd);
  return cmd;
}

void TNotifyFailures::Note(const std::string& serviceName, std::string_view reasonText, const std::string& target,
                           const std::string& error) {
  // The '\n' separator keeps one entry per service and target pair.
  std::string key = serviceName + '\n' + target;
  if (error.empty()) {
    LastError_.erase(key);
    return;
  }
  // Example: a first "x" is logged, a repeated "x" is silent, a new "y" is logged and stored, and
  // a success erases the entry so the next "x" is logged again.
  auto [it, added] = LastError_.try_emplace(key, error);
  if (!added) {
    if (it->second == error) return;
    it->second = error;
  }
  TLog::Log(llWarning, "Notification % of % to % failed: %", reasonText, serviceName, ShownTarget(target), error);
}

void DeliverNotification(TSupervisor& owner, const std::string& serviceName, TDoNotify reason,
                         const std::string& message, const std::vector<TNotifyDelivery>& targets,
                         TNotifyFailures& failures, TNotifyAbort& abort) {
  const std::string_view reasonText = NotifyReasonText(reason);
  for (const TNotifyDelivery& target : targets) {
    int result = 0;
    // A preparation error is reported as it is, and nothing is sent for that target.
    std::string error = target.Error;
    // After a stop the remaining targets are not tried but are still noted as failed.
    if (error.empty() && abort.Aborted) error = "abandoned at stop";
    if (error.empty()) {
      try {
        result = SendToTarget(owner, serviceName, reasonText, target, message, abort, error);
      } catch (const std::exception& e) {
        // Catching here lets the following targets still be sent.
        error = Fmt("raised %", ExceptionName(e));
      }
    }
    // Called for successes too, so a target that works again forgets its last error.
    failures.Note(serviceName, reasonText, target.Target, error);
    TLog::Log(llTrace, "DoNotify % %: % res=%", reasonText, serviceName, message, result);
  }
}

void SendNotification(TSupervisor& owner, TSubService& service, TDoNotify reason, const std::string& message) {
  const std::string_view reasonText = NotifyReasonText(reason);
  // Shared so that the queued job holds the prepared list without rebuilding it.
  auto targets = std::make_shared<std::vector<TNotifyDelivery>>();
  for (const std::string& target : NotifyTargets(service.Notify)) {
    try {
      targets->push_back(PrepareNotifyDelivery(owner, service, target, reasonText, message));
    } catch (const std::exception& e) {
      // A failed preparation still becomes a delivery, carrying the exception name as its error.
      TNotifyDelivery failed;
      failed.Target = target;
      failed.Error = ExceptionName(e);
      targets->push_back(std::move(failed));
    }
  }
  // An empty Notify list queues nothing.
  if (targets->empty()) return;
  TQueuedNotification job{service.Name, reason, message, nullptr};
  // Name and message are captured by value because the job runs later on another thread. The owner
  // is captured by reference, so the supervisor must outlive the job.
  job.Send = [&owner, name = service.Name, reason, message, targets](TNotifyAbort& abort) {
    DeliverNotification(owner, name, reason, message, *targets, owner.NotifyFailures, abort);
  };
  owner.Notifications.Push(std::move(job));
}

}  // namespace norv
