// Reading the state file back and the /list output.
#include "base/log.h"
#include "base/text.h"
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

std::vector<std::string> ListLinesOf(const TSupervisorStateEntry& entry) {
  // Whoever may write the state file's folder writes these texts: a name or
  // message never gets to move the cursor or recolour the console.
  std::vector<std::string> lines{Fmt("% %", EscapeControlChars(entry.Name), StateText(entry.State))};
  if (!entry.Info.empty()) lines.push_back("  " + EscapeControlChars(entry.Info));
  return lines;
}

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
    const std::vector<std::string> lines = ListLinesOf(entry);
    ConsoleWrite(lines[0], StateColors[entry.State]);
    for (std::size_t i = 1; i < lines.size(); ++i) ConsoleWrite(lines[i], ccLightGray);
  }
  return true;
}

}  // namespace norv
