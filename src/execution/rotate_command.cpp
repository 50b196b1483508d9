/*
 * Serves the rotate command. For each sub-service it targets, the runner's redirection is fetched
 * under the runner link lock and then rotated outside it with RotateNow. Each outcome becomes one
 * "name: result" part, and the parts are joined with "; " into the reply. The reply reports
 * failure only when some RotateNow answered Failed. An unknown name ends the command before
 * anything is rotated.
 */
#include "execution/rotate_command.h"

#include <memory>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "execution/redirect_log.h"
#include "supervisor/supervisor.h"

namespace norv {

namespace {

// The file the runner of `service` writes; taken under the link lock, and
// rotated after it is let go (a rotation may compress a large file).
std::shared_ptr<TRedirectLog> RedirectionOf(TSubService& service) {
  std::lock_guard<std::mutex> g(RunnerLinkLock());
  return service.Runner ? service.Runner->Redirection() : nullptr;
}

// One part of the reply: "<name>: <what came of it>".
std::string RotateOne(TSubService& service, bool& failed) {
  const std::string name = EscapeControlChars(service.Name);
  // A definition with no output file is reported but is not counted as a failure.
  if (service.RedirectLogFile.empty()) return name + ": no output file";
  const std::shared_ptr<TRedirectLog> log = RedirectionOf(service);
  if (!log) return name + ": not running, no output file open";
  std::string file;
  switch (log->RotateNow(&file)) {
    case TRedirectLog::TRotateNow::Rotated: return Fmt("%: % rotated", name, file);
    case TRedirectLog::TRotateNow::Reopened: return Fmt("%: % reopened, it had been moved away", name, file);
    case TRedirectLog::TRotateNow::Empty: return Fmt("%: % is empty, not rotated", name, file);
    case TRedirectLog::TRotateNow::NotOpen: return Fmt("%: no output file open", name);
    case TRedirectLog::TRotateNow::Failed: break;
  }
  // Only Failed reaches here, because every other outcome returns above and leaves the reply's
  // success flag set.
  failed = true;
  return Fmt("%: rotating % failed (see the log)", name, file);
}

}  // namespace

TCommandReply RotateLogs(TSupervisor& supervisor, const std::string& name) {
  bool failed = false;
  std::vector<std::string> parts;
  if (!name.empty()) {
    TSubService* service = FindService(supervisor.Definitions, name);
    if (!service) return {false, Fmt("rotate: unknown sub-service \"%\": nothing done", EscapeControlChars(name))};
    parts.push_back(RotateOne(*service, failed));
  } else {
    // Definitions without an output file are skipped silently here, unlike when one is named.
    for (const auto& service : supervisor.Definitions.Services)
      if (!service->RedirectLogFile.empty()) parts.push_back(RotateOne(*service, failed));
    // An empty name from TLog::RotateNow is reported as nothing to rotate; the supervisor's own
    // log never marks the reply failed.
    const std::string own = TLog::RotateNow();
    parts.push_back(own.empty() ? std::string("supervisor log: nothing to rotate")
                                : Fmt("supervisor log: % rotated", own));
  }
  std::string text = "Rotate: ";
  // Example: the parts "a: x rotated" and "b: no output file" give "Rotate: a: x rotated; b: no
  // output file".
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
  return {!failed, text};
}

}  // namespace norv
