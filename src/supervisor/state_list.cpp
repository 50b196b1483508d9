// Reading the state file back and the /list output.
#include "base/log.h"
#include "platform/console.h"
#include "platform/file_content.h"
#include "supervisor/state_file.h"
#include "supervisor/supervisor.h"

namespace norv {

namespace {

constexpr TConsoleColor StateColors[ServiceStateCount] = {
    ccBlue,        // ssNotInstalled
    ccLightRed,    // ssStopped
    ccGreen,       // ssStarting
    ccRed,         // ssStopping
    ccLightGreen,  // ssRunning
    ccGreen,       // ssResuming
    ccBrown,       // ssPausing
    ccWhite,       // ssPaused
    ccMagenta,     // ssFailed
    ccYellow,      // ssErrorRetrievingState
};

}  // namespace

bool TSupervisor::ReadStateFile(TSupervisorState& state) const {
  state = {};
  const std::string& stateFile = SupervisorSettings().StateFile;
  std::string content;
  if (stateFile.empty() || ReadFileContent(stateFile, content, StateFileMaxBytes) != TFileRead::Read) return false;
  return DecodeSupervisorState(content, state);
}

bool TSupervisor::ListStates() {
  WriteBanner();
  TSupervisorState state;
  if (!ReadStateFile(state) || state.Service.empty()) {
    ConsoleWrite("Unknown service state", ccMagenta);
    return false;
  }
  for (const TSupervisorStateEntry& entry : state.Service) {
    ConsoleWrite(Fmt("% %", entry.Name, StateText(entry.State)), StateColors[entry.State]);
    if (!entry.Info.empty()) ConsoleWrite("  " + entry.Info, ccLightGray);
  }
  return true;
}

}  // namespace norv
