// The state files of a running supervisor: the binary snapshot, the HTML
// page, the JSON status and the metrics text, all named after StateFile.
#include <ctime>
#include <filesystem>
#include <memory>

#include "base/log.h"
#include "execution/command_channel.h"
#include "platform/file_content.h"
#include "platform/process_stop.h"
#include "platform/system_info.h"
#include "base/utf8_path.h"
#include "supervisor/supervisor.h"
#include "supervisor/supervisor_status.h"

namespace norv {

namespace {

// The status files are rewritten on every state change and deleted or
// rewritten at the next start: replaced in one step, but not flushed to the
// disk each time. Their folder is often writable by others (a collector's):
// a link planted at a name is replaced, never written through.
void ReplaceStatusFile(const std::string& path, std::string_view content) {
  if (WriteFileAtomically(path, content, false, TLinkAtName::Replace)) return;
  const int error = LastOsError();
  TLog::Log(llLastError, "WriteStateFiles: % not written (% %)", path, error, OsErrorText(error));
}

}  // namespace

void TSupervisor::ReplaceStateFile(const std::string& path, std::string_view content) {
  ReplaceStatusFile(path, content);
}

void TSupervisor::PrepareStateFile() {
  std::string& stateFile = SupervisorSettings().StateFile;
  {
    // A new run writes its first snapshot whatever the last run wrote.
    std::lock_guard<std::mutex> g(StateLock_);
    LastStateContent.clear();
    KeepStatusFresh_ = true;
  }
  if (stateFile.empty()) return;
  std::string content;
  TFileRead read = ReadFileContent(stateFile, content, StateFileMaxBytes);
  if ((read != TFileRead::Read && read != TFileRead::TooLarge) || (read == TFileRead::Read && content.empty())) return;
  std::error_code ec;
  if (HasStateFileMagic(content) && std::filesystem::remove(Utf8ToPath(stateFile), ec) && !ec) {
    TLog::Log(llDebug, "PrepareStateFile: deleted the old %", stateFile);
    return;
  }
  TLog::Log(llWarning, "PrepareStateFile: % is not a state file of ours or cannot be deleted: no state files",
            stateFile);
  stateFile.clear();
}

void TSupervisor::WriteStateFiles() {
  const std::string& stateFile = SupervisorSettings().StateFile;
  if (stateFile.empty()) return;
  std::string bytes = EncodeSupervisorState(SnapshotOf(Definitions));
  if (bytes == LastStateContent) return;
  // Stored even when the write fails: the same snapshot is not tried (and
  // logged) again until something changes.
  LastStateContent = std::move(bytes);
  StateWriter_.Post(stateFile, [bytes = LastStateContent] { return bytes; });
  WriteHtmlState();
}

bool TSupervisor::FlushStateFiles() { return StateWriter_.Flush(); }

void TSupervisor::WriteFinalStateFiles() {
  // The final states are written even when they equal a snapshot whose
  // write failed, and the status files stop being refreshed: their age then
  // says that no supervisor runs.
  KeepStatusFresh_ = false;
  LastStateContent.clear();
  WriteStateFiles();
}

void TSupervisor::WriteHtmlState() {
  const TSupervisorSettings& settings = SupervisorSettings();
  if (settings.StateFile.empty()) return;
  const bool html = !settings.HtmlStateFileIdentifier.empty();
  const bool json = !(settings.Options & SaoBit(saoNoStatusJson));
  const bool metrics = !(settings.Options & SaoBit(saoNoStatusMetrics));
  if (!html && !json && !metrics) return;
  // Copied now, turned into texts on the writer's thread.
  TSupervisorStatus copy = StatusOf(Definitions, settings.ServiceName, CurrentProcessId(),
                                    static_cast<std::time_t>(ProcessBeganUnixMs() / 1000), std::time(nullptr));
  copy.Message = SupervisorMessage_;
  auto status = std::make_shared<const TSupervisorStatus>(std::move(copy));
  if (html)
    StateWriter_.Post(settings.StateFile + ".html", [status, identifier = settings.HtmlStateFileIdentifier] {
      return HtmlStatePage(identifier, *status);
    });
  // Built again at every refresh: the time of writing is the news then.
  if (json)
    StateWriter_.Post(
        settings.StateFile + ".json", [status] { return JsonStatus(*status, std::time(nullptr)); },
        KeepStatusFresh_);
  if (metrics)
    StateWriter_.Post(
        settings.StateFile + ".prom", [status] { return MetricsStatus(*status, std::time(nullptr)); },
        KeepStatusFresh_);
}

}  // namespace norv
