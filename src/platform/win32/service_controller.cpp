// The service control manager client on Windows: one controller holds the
// manager's handle and one service's handle for one administrative request.
#include "platform/service_controller.h"

#include <windows.h>
#include <winnetwk.h>

#include <cctype>
#include <cstdio>
#include <vector>

#include "base/exceptions.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/exe_info.h"
#include "platform/system_info.h"
#include "platform/wait_deadline.h"
#include "platform/win32/pre_shutdown.h"
#include "platform/win32/wide.h"

namespace norv {
namespace {

// Prefix of the EService messages raised while a new service is created, e.g.
// "TServiceController.CreateService: OpenServiceManager error [...] (0x5)".
constexpr const char* kClassName = "TServiceController";
// How often a stop is looked at while it is waited for.
constexpr DWORD kStopPollMs = 100;

// The Windows error as "<context> error [<name or text>] (0x<code>)".
std::string SystemErrorMessage(const std::string& context, DWORD code) {
  // When OsErrorName gives nothing usable (empty, or text starting with a digit), the system's
  // message text is used instead, with trailing dots and spaces cut so it fits inside the
  // brackets.
  std::string name = OsErrorName(static_cast<int>(code));
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) {
    name = OsErrorText(static_cast<int>(code));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  }
  // Sixteen chars hold any 32-bit code in hex (at most eight digits plus NUL); "%lx" writes no
  // leading zeros, so code 1060 becomes "0x424".
  char hex[16];
  std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(code));
  return context + " error [" + name + "] (0x" + hex + ")";
}

[[noreturn]] void RaiseSystemError(const std::string& context) {
  // The error is read before anything else runs, so the caller must raise straight after the
  // failing call, before any logging that could overwrite it.
  DWORD code = GetLastError();
  throw EService(SystemErrorMessage(context, code));
}

// The UNC form of a path on a mapped network drive; "" when unknown.
std::string UniversalName(const std::string& path) {
  std::wstring wide = Widen(path);
  DWORD size = 0;
  BYTE probe[1];
  // A one-byte probe with size 0: ERROR_MORE_DATA sets `size` to the bytes needed; any other
  // answer (a local drive, no connection) yields "".
  if (WNetGetUniversalNameW(wide.c_str(), UNIVERSAL_NAME_INFO_LEVEL, probe, &size) != ERROR_MORE_DATA) return {};
  std::vector<BYTE> buffer(size);
  if (WNetGetUniversalNameW(wide.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size) != NO_ERROR) return {};
  // lpUniversalName points into `buffer` itself, which stays alive until Narrow has copied the
  // text.
  return Narrow(reinterpret_cast<UNIVERSAL_NAME_INFOW*>(buffer.data())->lpUniversalName);
}

// An executable on a mapped network drive becomes the local path it shares
// when that is an administrative share of this machine (\\localhost\D$\...
// -> D:\...); any other network location cannot serve as a service's
// executable. The executable may be quoted and followed by arguments.
std::string LocalExecutablePath(const std::string& name, const std::string& displayName, const std::string& path) {
  bool quoted = !path.empty() && path[0] == '"';
  // An unmatched opening quote returns the path unchanged. Unquoted, the whole text is taken as
  // the executable, so arguments are only told apart when quoted.
  std::size_t end = quoted ? path.find('"', 1) : path.size();
  if (end == std::string::npos) return path;
  std::string exe = path.substr(quoted ? 1 : 0, end - (quoted ? 1 : 0));
  // Only drive-letter paths such as "X:\..." are looked at; UNC and relative paths pass through as
  // given.
  if (exe.size() < 3 || exe[1] != ':') return path;
  std::string root = exe.substr(0, 2) + "\\";
  if (GetDriveTypeA(root.c_str()) != DRIVE_REMOTE) return path;
  std::string unc = UniversalName(exe);
  // Needs "\\localhost\" (12 chars, any case), a drive letter at index 12 and '$' at 13. An empty
  // result from UniversalName also raises here.
  if (unc.size() < 14 || !SameText(unc.substr(0, 12), "\\\\localhost\\") || unc[13] != '$')
    throw EService(std::string(kClassName) + ".CreateNewService('" + name + "','" + displayName +
                   "') on remote drive: Path=" + path + " is " + unc);
  // Worked example: "\\localhost\D$\svc\a.exe" gives "D$\svc\a.exe", and the next line turns it
  // into "D:\svc\a.exe".
  std::string local = unc.substr(12);
  local[1] = ':';
  // path.substr(end) restores the closing quote and any arguments after it.
  return quoted ? "\"" + local + path.substr(end) : local;
}

// "a;b" -> a NUL b NUL NUL, the block the service manager expects.
std::wstring DependencyBlock(const std::string& dependencies) {
  // "a;b" becomes L"a\0b\0\0": semicolons turn into NULs and two more end the list.
  std::wstring block = Widen(dependencies);
  for (wchar_t& c : block)
    if (c == L';') c = L'\0';
  block += L'\0';
  block += L'\0';
  return block;
}

// An empty string becomes nullptr, which CreateServiceW reads as "none given" and OpenSCManagerW
// as the local computer or default database. The pointer refers to a temporary, so it is valid
// only within the calling statement.
const wchar_t* OrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

// A log line that leaves the caller's last error as it found it: the outcome
// line of a verb reports that error after the line is written.
template <typename... Args>
void LogKeepingError(TLogLevel level, std::string_view fmt, const Args&... args) {
  // Saved and restored around logging so that a later NotOpen or outcome line still sees the
  // failing call's error.
  DWORD error = GetLastError();
  PlatformLogF(level, fmt, args...);
  SetLastError(error);
}

// Holds both handles for one request and closes them in its destructor; copying is deleted so no
// handle is closed twice.
class TScmServiceController : public TServiceController {
 public:
  explicit TScmServiceController(const std::string& name) { Name_ = name; }
  ~TScmServiceController() override {
    // The service handle is closed before the manager handle it was opened from.
    if (Service_) CloseServiceHandle(Service_);
    if (Scm_) CloseServiceHandle(Scm_);
  }
  TScmServiceController(const TScmServiceController&) = delete;
  TScmServiceController& operator=(const TScmServiceController&) = delete;

  void OpenManager(const std::string& computer, const std::string& database, DWORD access) {
    // A failure leaves Scm_ null; callers check HasManager and read GetLastError right away.
    Scm_ = OpenSCManagerW(OrNull(Widen(computer)), OrNull(Widen(database)), access);
  }

  void Create(const std::string& displayName, const std::string& path, const std::string& orderGroup,
              const std::string& dependencies, const std::string& userName, const std::string& password,
              DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl) {
    std::wstring block = dependencies.empty() ? std::wstring() : DependencyBlock(dependencies);
    Service_ = CreateServiceW(Scm_, Widen(Name_).c_str(), Widen(displayName).c_str(), desiredAccess, serviceType,
                              startType, errorControl, Widen(path).c_str(), OrNull(Widen(orderGroup)), nullptr,
                              block.empty() ? nullptr : block.c_str(), OrNull(Widen(userName)),
                              OrNull(Widen(password)));
  }

  void Open(DWORD desiredAccess) {
    Service_ = OpenServiceW(Scm_, Widen(Name_).c_str(), desiredAccess);
    if (Service_) return;
    // Remembered so that every later request without a handle reports this error through NotOpen.
    OpenError_ = GetLastError();
    LogKeepingError(llLastError, "OpenService(%)", Name_);
  }

  void NoManager(const std::string& computer, const std::string& database) {
    // Must be called right after the failed OpenManager, while the last error still holds its
    // cause.
    OpenError_ = GetLastError();
    LogKeepingError(llLastError, "OpenSCManager('%','%') for [%]", computer, database, Name_);
  }

  bool HasManager() const { return Scm_ != nullptr; }
  bool HasService() const { return Service_ != nullptr; }

  TServiceState GetState() override {
    TServiceState state = ssNotInstalled;
    if (Scm_ && Service_) {
      // Zeroed first so a failed query leaves no state from an earlier call.
      LastStatus_ = {};
      QueryServiceStatus(Service_, &LastStatus_);
      state = StateFromScm(LastStatus_.dwCurrentState);
    } else {
      // Sets the last error to the opening's failure; the trace line below keeps it.
      NotOpen();
    }
    LogKeepingError(llTrace, "GetState(%)=%", Name_, StateText(state));
    return state;
  }

  bool Start(const std::vector<std::string>& arguments) override {
    PlatformLogF(llDebug, "Start(%) Args=% Handle=%", Name_, arguments.size(),
                 reinterpret_cast<std::uintptr_t>(Service_));
    if (!Service_) {
      PlatformLogF(llError, "Start(%): no Service", Name_);
      return NotOpen();
    }
    std::vector<std::wstring> wide;
    // All wide strings are built before any pointer is taken, so growth of `wide` cannot leave a
    // pointer dangling.
    for (const std::string& argument : arguments) wide.push_back(Widen(argument));
    std::vector<const wchar_t*> pointers;
    for (const std::wstring& argument : wide) pointers.push_back(argument.c_str());
    // With no arguments the count is 0 and the array pointer is null.
    if (!StartServiceW(Service_, static_cast<DWORD>(pointers.size()), pointers.empty() ? nullptr : pointers.data())) {
      LogKeepingError(llLastError, "Start(%) failed", Name_);
      return false;
    }
    return true;
  }

  bool Stop() override { return Control(SERVICE_CONTROL_STOP); }

  // The manager reports the service stopped a moment before its program
  // exits: the program is taken while it runs and waited for after.
  bool AwaitStopped(std::uint32_t timeoutMs) override {
    // Without a handle there is nothing to wait for, which counts as stopped.
    if (!Service_) return true;
    const TWaitDeadline deadline = TWaitDeadline::After(timeoutMs);
    HANDLE program = nullptr;
    bool stopped = false;
    while (!stopped && !deadline.Passed()) {
      SERVICE_STATUS_PROCESS status{};
      DWORD needed = 0;
      // A service gone meanwhile leaves nothing to wait for but its program.
      stopped = !QueryServiceStatusEx(Service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                      sizeof status, &needed) ||
                status.dwCurrentState == SERVICE_STOPPED;
      // The process is opened at most once, while a process id is reported; after the stop the id
      // reads 0, so it must be taken before that.
      if (!program && status.dwProcessId != 0) program = OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
      if (!stopped) Sleep(kStopPollMs);
    }
    // The program gets only the time left on the same deadline, so the whole wait stays within
    // `timeoutMs`.
    if (stopped && program) stopped = WaitForSingleObject(program, deadline.RemainingMs(timeoutMs)) == WAIT_OBJECT_0;
    if (program) CloseHandle(program);
    // Also reached when the deadline passed before the manager reported SERVICE_STOPPED.
    if (!stopped) PlatformLogF(llWarning, "AwaitStopped(%): still running after % ms", Name_, timeoutMs);
    return stopped;
  }

  bool Resume() override { return Control(SERVICE_CONTROL_CONTINUE); }

  bool Delete() override {
    if (!Service_) return NotOpen();
    if (!DeleteService(Service_)) {
      LogKeepingError(llLastError, "DeleteService(%)", Name_);
      return false;
    }
    // Service_ is cleared so the destructor does not close it again; later requests fail through
    // NotOpen.
    bool closed = CloseServiceHandle(Service_);
    Service_ = nullptr;
    return closed;
  }

  // A system shutdown waits as long for the ordered stop as a stop request
  // does; a refusal leaves the system's default, which is logged.
  void SetPreShutdown(std::uint32_t seconds) {
    // Zero seconds leaves the system default untouched.
    if (!Service_ || seconds == 0) return;
    if (DWORD error = SetPreShutdownTimeout(Service_, seconds))
      PlatformLogF(llWarning, "Install(%): pre-shutdown time-out of % s not set: % (%)", Name_, seconds,
                   OsErrorName(static_cast<int>(error)), error);
    else
      PlatformLogF(llDebug, "Install(%): pre-shutdown time-out % s", Name_, seconds);
  }

  bool SetDescription(const std::string& description) override {
    if (description.empty() || !Service_) return false;
    std::wstring text = Widen(description);
    // The struct needs a non-const pointer; `text` outlives the call.
    SERVICE_DESCRIPTIONW record{text.data()};
    return ChangeServiceConfig2W(Service_, SERVICE_CONFIG_DESCRIPTION, &record);
  }

 private:
  bool Control(DWORD code) {
    if (!Service_) return NotOpen();
    // LastStatus_ receives the status ControlService returns with its answer.
    return ControlService(Service_, code, &LastStatus_);
  }

  // Without a service handle a request fails with the error the opening met.
  bool NotOpen() const {
    SetLastError(OpenError_);
    return false;
  }

  // The default means that a controller whose service was never opened reports "does not exist".
  DWORD OpenError_ = ERROR_SERVICE_DOES_NOT_EXIST;
  SC_HANDLE Scm_ = nullptr;
  SC_HANDLE Service_ = nullptr;
  SERVICE_STATUS LastStatus_{};
};

// Registers a new service and keeps both handles open. Raises EService when
// the path is an unusable network location or the manager refuses.
std::unique_ptr<TScmServiceController> CreateNewService(const std::string& targetComputer,
                                                        const std::string& databaseName, const std::string& name,
                                                        const std::string& displayName, const std::string& path,
                                                        const std::string& orderGroup,
                                                        const std::string& dependencies,
                                                        const std::string& userName, const std::string& password,
                                                        DWORD desiredAccess, DWORD serviceType, DWORD startType,
                                                        DWORD errorControl) {
  auto controller = std::make_unique<TScmServiceController>(name);
  // An empty path raises nothing: the controller comes back without handles, and Install's
  // GetState then gives ssNotInstalled.
  if (path.empty()) {
    PlatformLogF(llError, "CreateNewService('%','%') with no Path", name, displayName);
    return controller;
  }
  // Drive translation applies only to the local computer; a remote target gets the path as given.
  std::string exePath = targetComputer.empty() ? LocalExecutablePath(name, displayName, path) : path;
  controller->OpenManager(targetComputer, databaseName, SC_MANAGER_ALL_ACCESS);
  // RaiseSystemError reads GetLastError at once. The unique_ptr frees the controller while the
  // exception unwinds.
  if (!controller->HasManager()) RaiseSystemError(Fmt("%.CreateService: OpenServiceManager", kClassName));
  controller->Create(displayName, exePath, orderGroup, dependencies, userName, password, desiredAccess,
                     serviceType, startType, errorControl);
  if (!controller->HasService()) RaiseSystemError(Fmt("%.CreateService:", kClassName));
  PlatformLogF(llInfo, "CreateService('%','%','%')", name, displayName, exePath);
  return controller;
}

}  // namespace

std::unique_ptr<TServiceController> TServiceController::OpenExisting(const std::string& targetComputer,
                                                                    const std::string& databaseName,
                                                                    const std::string& name,
                                                                    std::uint32_t desiredAccess) {
  auto controller = std::make_unique<TScmServiceController>(name);
  // The manager is opened for reading only; the access asked for applies to the service handle.
  controller->OpenManager(targetComputer, databaseName, GENERIC_READ);
  if (!controller->HasManager()) {
    controller->NoManager(targetComputer, databaseName);
    // A controller always comes back; a failure is kept for NotOpen instead of raising.
    return controller;
  }
  controller->Open(desiredAccess);
  return controller;
}

TServiceState TServiceController::Install(const std::string& name, const std::string& displayName,
                                          const std::string& description, bool autoStart, const std::string& exeName,
                                          const std::string& dependencies, const std::string& userName,
                                          const std::string& password) {
  DWORD startType = autoStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
  // An empty exeName installs this process's own executable.
  std::string path = exeName.empty() ? ExeFileName() : exeName;
  std::unique_ptr<TScmServiceController> controller =
      CreateNewService("", "", name, displayName, path, "", dependencies, userName, password, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL);
  TServiceState state = controller->GetState();
  // The description and pre-shutdown time-out are set only when a service handle exists; without
  // one, GetState reports ssNotInstalled.
  if (state != ssNotInstalled) {
    controller->SetDescription(description);
    controller->SetPreShutdown(ServiceStopTimeoutSeconds.load());
  }
  PlatformLogF(llDebug, "Install(%)=%", name, StateText(state));
  return state;
}

}  // namespace norv
