// Program entry: learn who and where we are, read the named parameters,
// build the daemon and run one verb of its command line.
#include <memory>
#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "entry/entry_folders.h"
#include "entry/executable_command_line.h"
#include "entry/norv_daemon.h"
#include "platform/console.h"
#include "platform/exe_info.h"
#include "base/log.h"
#include "platform/process_stop.h"

using namespace norv;

int main() {
  // The console-event helper that our own stops start (process_stop.h):
  // internal, not in the help text.
  const std::vector<std::string>& args = ProcessArguments();
  if (args.size() == 3 && args[0] == ConsoleEventArgument) return RunConsoleEventHelper(args[1], args[2]);
  SetConsoleEventHelper(ExeFileName());
  PrepareStandardStreams();  // before anything opens a file
  TLog::SetThreadName("main");
  try {
    ExeVersion();
    TExecutableCommandLine& commandLine = ExecutableCommandLine();
    const std::string exeName = ExeName();
    const std::string baseFolder = commandLine.Param("norv_base_dir", "Path to norv root dir", ExeFolder());
    const std::string configFile =
        commandLine.Param("config", "Path to settings file", DefaultConfigFile(baseFolder, exeName));
    // Destroyed when the verb returns or raises, before any report below.
    auto daemon = std::make_unique<TNorvDaemon>(configFile, exeName, EntryWorkPath(), "", baseFolder);
    daemon->CommandLine(true);
  } catch (const std::exception& e) {
    ShowFatalException(e, false);
    // A fatal error must never look like success to a calling script.
    TDaemon::SetExitCode(1);
  }
  return TDaemon::ExitCode();
}
