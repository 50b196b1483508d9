/*
 * Sends a named signal to a sub-service's running program: the signal name is checked, the pid is
 * copied under the supervisor's state lock, and the signal is sent only after that lock is
 * released.
 */
#include "execution/signal_command.h"

#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "platform/process_stop.h"
#include "supervisor/supervisor.h"

namespace norv {

bool SignalSubService(TSupervisor& supervisor, TSubService& service, std::string_view signal, std::string& why) {
  if (!KnownProgramSignal(signal)) {
    // The platform's refusal lists the names it takes.
    SignalProgram(0, signal, why);
    return false;
  }
  std::uint32_t pid = 0;
  {
    std::lock_guard<std::mutex> g(supervisor.StateLock());
    pid = service.RunningPid;
  }
  // A pid of zero means no program runs.
  if (pid == 0) {
    why = Fmt("% has no running program", EscapeControlChars(service.Name));
    return false;
  }
  if (!SignalProgram(pid, signal, why)) return false;
  TLog::Log(llInfo, "%: % sent to its program (process %)", service.Name, signal, pid);
  return true;
}

}  // namespace norv
