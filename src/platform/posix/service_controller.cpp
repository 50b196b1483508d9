// The service manager client on Linux: systemd, through systemctl. A service
// is the unit <name>.service; /install writes its unit file into
// SystemdUnitFolder. Requests wait for systemctl's answer, so /stop returns
// once the ordered stop is done, unless the caller asked to return at once.
#include "platform/service_controller.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>

#include "base/command_line.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "platform/console.h"
#include "platform/exe_info.h"
#include "platform/file_content.h"
#include "platform/paths.h"
#include "platform/posix/systemctl.h"
#include "platform/posix/systemd_unit.h"
#include "platform/system_info.h"

namespace norv {
namespace {

// A unit file of ours is a few hundred bytes; one far larger is not ours.
constexpr std::size_t UnitFileMaxBytes = std::size_t(1) << 20;

constexpr const char* kNoSystemctl =
    "systemctl was not found on PATH: the systemd service manager is needed to run as a service";

struct TUnitState {
  bool ManagerMissing = false;
  std::string LoadState, ActiveState, SubState;
};

TUnitState QueryUnit(const std::string& unit) {
  TSystemctlAnswer answer =
      RunSystemctl({"show", "--no-ask-password", "--property=LoadState,ActiveState,SubState", "--", unit});
  TUnitState state;
  state.ManagerMissing = !answer.Ran;
  if (!answer.Succeeded()) return state;
  for (const std::string& line : SplitText(answer.Output, '\n')) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = TrimControl(line.substr(equals + 1));
    if (key == "LoadState") state.LoadState = value;
    else if (key == "ActiveState") state.ActiveState = value;
    else if (key == "SubState") state.SubState = value;
  }
  return state;
}

bool UnitKnown(const TUnitState& state) { return !state.LoadState.empty() && state.LoadState != "not-found"; }

TServiceState StateOfUnit(const TUnitState& unit) {
  if (!UnitKnown(unit)) return ssNotInstalled;
  const std::string& active = unit.ActiveState;
  if (active == "active" || active == "reloading" || active == "refreshing") return ssRunning;
  if (active == "activating") return ssStarting;
  if (active == "deactivating") return ssStopping;
  if (active == "inactive" || active == "failed" || active == "maintenance") return ssStopped;
  return ssNotInstalled;
}

// The console learns why a request failed in systemctl's own words.
void ShowRefusal(const TSystemctlAnswer& answer) {
  if (answer.Ran) {
    ConsoleWrite(TrimControl(answer.Output), ccLightRed);
  } else {
    ConsoleWrite(kNoSystemctl, ccLightRed);
    SetLastOsError(ServiceManagerMissingError);
  }
}

bool Request(const std::vector<std::string>& arguments) {
  TSystemctlAnswer answer = RunSystemctl(arguments);
  if (answer.Succeeded()) return true;
  int error = LastOsError();
  ShowRefusal(answer);
  SetLastOsError(error);
  return false;
}

bool DaemonReload() { return Request({"daemon-reload", "--no-ask-password"}); }

std::string UnitFilePath(const std::string& unit) { return SystemdUnitFolder() + unit; }

bool RemoveFile(const std::string& path) {
  std::error_code ec;
  bool removed = std::filesystem::remove(Utf8ToPath(path), ec);
  if (ec) SetLastOsError(ec.value());
  return removed && !ec;
}

class TSystemdServiceController : public TServiceController {
 public:
  /// `unit` empty: a service that cannot be reached, for the reason `openError`.
  TSystemdServiceController(const std::string& name, const std::string& unit,
                            int openError = ServiceDoesNotExistError)
      : Unit_(unit), OpenError_(openError) {
    Name_ = name;
  }

  TServiceState GetState() override {
    TServiceState state = Unit_.empty() ? ssNotInstalled : StateOfUnit(QueryUnit(Unit_));
    PlatformLogF(llTrace, "GetState(%)=%", Name_, StateText(state));
    return state;
  }

  bool Start(const std::vector<std::string>& arguments) override {
    PlatformLogF(llDebug, "Start(%) Args=% Unit=%", Name_, arguments.size(), Unit_);
    if (Unit_.empty()) {
      PlatformLogF(llError, "Start(%): no Service", Name_);
      return NotInstalled();
    }
    if (Request(JobRequest("start"))) return true;
    PlatformLogF(llLastError, "Start(%) failed", Name_);
    return false;
  }

  bool Stop() override { return !Unit_.empty() ? Request(JobRequest("stop")) : NotInstalled(); }

  // A waiting "systemctl stop" has returned once the unit's processes ended.
  bool AwaitStopped(std::uint32_t) override { return true; }

  // The continue control is SIGUSR1 to the supervisor alone: its programs
  // share the control group and would end on it.
  bool Resume() override {
    if (Unit_.empty()) return NotInstalled();
    return Request({"kill", "--no-ask-password", "--kill-who=main", "--signal=SIGUSR1", "--", Unit_});
  }

  bool Delete() override {
    if (Unit_.empty()) return NotInstalled();
    std::string path = UnitFilePath(Unit_);
    if (!FileExists(path)) {
      PlatformLogF(llLastError, "DeleteService(%): no unit file %", Name_, path);
      return NotInstalled();
    }
    Request({"disable", "--no-ask-password", "--", Unit_});  // a unit never enabled is removed all the same
    if (!RemoveFile(path)) {
      PlatformLogF(llLastError, "DeleteService(%)", Name_);
      return false;
    }
    DaemonReload();
    Unit_.clear();
    return true;
  }

  // The description is the unit's Description line, rewritten in place.
  bool SetDescription(const std::string& description) override {
    if (description.empty() || Unit_.empty()) return false;
    std::string path = UnitFilePath(Unit_), content;
    if (ReadFileContent(path, content, UnitFileMaxBytes) != TFileRead::Read) return false;
    std::string text;
    for (const std::string& line : SplitText(content, '\n')) {
      if (!text.empty()) text += '\n';
      text += line.rfind("Description=", 0) == 0 ? UnitDescriptionLine(description) : line;
    }
    return WriteFileAtomically(path, text) && DaemonReload();
  }

 private:
  std::vector<std::string> JobRequest(const char* verb) const {
    if (ReturnAtOnce_) return {verb, "--no-block", "--no-ask-password", "--", Unit_};
    return {verb, "--no-ask-password", "--", Unit_};
  }

  bool NotInstalled() {
    SetLastOsError(OpenError_);
    return false;
  }

  std::string Unit_;
  int OpenError_;
};

[[noreturn]] void RefuseInstall(const std::string& name, const std::string& why) {
  throw EService(Fmt("TServiceController.CreateService: cannot install service '%': %", name, why));
}

// The daemon gives its own path in quotes, which cannot carry a quote of the
// path itself: that path is taken as it is, not split.
std::vector<std::string> CommandWordsOf(const std::string& name, const std::string& exeName) {
  const std::string self = ExeFileName();
  if (exeName.empty()) return {self};
  const std::string quotedSelf = "\"" + self + "\"";
  std::vector<std::string> words;
  std::string_view rest = exeName;
  if (rest.starts_with(quotedSelf) && (rest.size() == quotedSelf.size() || rest[quotedSelf.size()] == ' ')) {
    words.push_back(self);
    rest.remove_prefix(quotedSelf.size());
    std::vector<std::string> arguments;
    // A leading word keeps the arguments' own rules for what follows.
    if (!TrimControl(rest).empty() && SplitCommandLine("x" + std::string(rest), arguments))
      words.insert(words.end(), arguments.begin() + 1, arguments.end());
    return words;
  }
  if (!SplitCommandLine(exeName, words) || words.empty())
    RefuseInstall(name, Fmt("no executable in the command [%]", exeName));
  return words;
}

std::string DescribeWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "[" : " [") + EscapeControlChars(word) + "]";
  return text;
}

// What systemd would make of the unit, where its tool is installed. The
// unit's dependencies may not be on this machine yet: the copy checked goes
// without its Requires line. "" when the unit passes (or cannot be checked).
std::string AnalyzeProblem(const std::string& unit, const std::string& text) {
  std::string copy;
  for (const std::string& line : SplitText(text, '\n'))
    if (!line.starts_with("Requires=")) copy += line + "\n";
  std::error_code ec;
  std::string folder = PathToUtf8(std::filesystem::temp_directory_path(ec) / "norv-unit-XXXXXX");
  if (ec || !mkdtemp(folder.data())) {
    PlatformLogF(llWarning, "Install: no temporary folder to check the unit in: %", OsErrorText(errno));
    return {};
  }
  const std::string path = IncludeTrailingDelimiter(folder) + unit;
  std::string problem;
  if (WriteFileAtomically(path, copy, false)) {
    TSystemctlAnswer answer = RunSystemdTool("systemd-analyze", {"verify", "--no-pager", path});
    if (!answer.Ran)
      PlatformLog(llDebug, "Install: systemd-analyze is not installed; the unit is checked by its command only");
    else if (!answer.Succeeded())
      problem = Fmt("systemd-analyze verify refused it: %", TrimControl(answer.Output));
  }
  std::filesystem::remove_all(Utf8ToPath(folder), ec);
  return problem;
}

// The unit is read back as systemd reads it: it must run what was asked,
// and systemd's own check, where installed, must pass.
std::string UnitProblem(const std::string& unit, const std::string& path, const std::vector<std::string>& command) {
  std::string text;
  if (ReadFileContent(path, text, UnitFileMaxBytes) != TFileRead::Read)
    return Fmt("it cannot be read back: %", OsErrorText(LastOsError()));
  std::vector<std::string> words;
  std::string problem;
  if (!UnitExecStartWords(text, words, problem)) return "it " + problem;
  if (words != command)
    return Fmt("it would run %, not %", DescribeWords(words), DescribeWords(command));
  return AnalyzeProblem(unit, text);
}

void WriteUnitFile(const std::string& name, const std::string& unit, const TUnitFileSettings& settings) {
  std::string text = UnitFileText(settings);
  std::string path = UnitFilePath(unit);
  if (!WriteFileAtomically(path, text)) {
    int error = LastOsError();
    RefuseInstall(name, Fmt("writing % failed: %", path, OsErrorText(error)));
  }
  if (std::string problem = UnitProblem(unit, path, settings.Command); !problem.empty()) {
    RemoveFile(path);
    RefuseInstall(name, Fmt("the unit % was removed again: %", path, problem));
  }
  PlatformLogF(llInfo, "CreateService('%','%','%')", name, settings.Description, DescribeWords(settings.Command));
}

[[noreturn]] void TakeBack(const std::string& name, const std::string& unit, int error) {
  RemoveFile(UnitFilePath(unit));
  DaemonReload();
  RefuseInstall(name, Fmt("systemd refused the unit: % [%]", OsErrorText(error), OsErrorName(error)));
}

}  // namespace

std::unique_ptr<TServiceController> TServiceController::OpenExisting(const std::string&, const std::string&,
                                                                    const std::string& name, std::uint32_t) {
  std::string problem;
  std::string unit = UnitNameOf(name, problem);
  if (unit.empty()) {
    PlatformLogF(llError, "OpenService(%): the name %", name, problem);
    SetLastOsError(ServiceDoesNotExistError);
    return std::make_unique<TSystemdServiceController>(name, "");
  }
  TUnitState state = QueryUnit(unit);
  if (UnitKnown(state)) return std::make_unique<TSystemdServiceController>(name, unit);
  int error = state.ManagerMissing ? ServiceManagerMissingError : ServiceDoesNotExistError;
  PlatformLogF(llLastError, "OpenService(%)", name);
  SetLastOsError(error);
  return std::make_unique<TSystemdServiceController>(name, "", error);
}

TServiceState TServiceController::Install(const std::string& name, const std::string& displayName,
                                          const std::string& description, bool autoStart,
                                          const std::string& exeName, const std::string& dependencies,
                                          const std::string&, const std::string&) {
  std::string problem;
  std::string unit = UnitNameOf(name, problem);
  if (unit.empty()) RefuseInstall(name, "the name " + problem);
  TUnitState known = QueryUnit(unit);
  if (known.ManagerMissing) RefuseInstall(name, kNoSystemctl);
  if (UnitKnown(known) || FileExists(UnitFilePath(unit))) {
    // The other target's message for a service that exists, word for word.
    PlatformLogF(llError, "Install(%): unit % exists", name, unit);
    throw EService("TServiceController.CreateService: error [ERROR_SERVICE_EXISTS] (0x431)");
  }
  TUnitFileSettings settings;
  settings.Description = !description.empty() ? description : !displayName.empty() ? displayName : name;
  settings.Command = CommandWordsOf(name, exeName);
  settings.Dependencies = dependencies;
  settings.StartTimeoutSeconds = ServiceStartTimeoutSeconds.load();
  settings.StopTimeoutSeconds = ServiceStopTimeoutSeconds.load();
  WriteUnitFile(name, unit, settings);
  // A unit systemd will not load or enable is taken back: no half installation.
  if (!DaemonReload()) TakeBack(name, unit, LastOsError());
  // A unit with a setting systemd rejects still reloads; it is then not loaded.
  if (std::string load = QueryUnit(unit).LoadState; load != "loaded") {
    RemoveFile(UnitFilePath(unit));
    DaemonReload();
    RefuseInstall(name, Fmt("systemd did not load the unit (LoadState=%); it was removed again",
                            load.empty() ? "unknown" : load));
  }
  if (autoStart && !Request({"enable", "--no-ask-password", "--", unit})) TakeBack(name, unit, LastOsError());
  TServiceState state = TSystemdServiceController(name, unit).GetState();
  PlatformLogF(llDebug, "Install(%)=%", name, StateText(state));
  return state;
}

}  // namespace norv
