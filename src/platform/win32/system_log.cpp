// The Application event log: errors, warnings and the service's start and
// stop, under the service's name as event source. The executable carries the
// message resource (one message, "%1"), so that the Event Viewer shows the
// text itself.
#include <windows.h>

#include "platform/system_log.h"
#include "platform/win32/wide.h"

namespace norv {

namespace {

// The one message of the executable's message table: the text as given.
constexpr DWORD kTextMessageId = 1;

// The registry key under which the event source's message file and supported types are recorded.
std::wstring SourceKey(const std::string& source) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Widen(source);
}

WORD EventType(TLogLevel level) {
  // Priority 3 maps to an error, 4 to a warning and anything else to information.
  switch (SystemLogPriority(level)) {
    case 3: return EVENTLOG_ERROR_TYPE;
    case 4: return EVENTLOG_WARNING_TYPE;
    default: return EVENTLOG_INFORMATION_TYPE;
  }
}

class TEventLog final : public TSystemLog {
 public:
  // A failed registration leaves Handle_ null, and Write then does nothing.
  explicit TEventLog(const std::string& source) : Handle_(RegisterEventSourceW(nullptr, Widen(source).c_str())) {}
  ~TEventLog() override {
    if (Handle_) DeregisterEventSource(Handle_);
  }
  TEventLog(const TEventLog&) = delete;
  TEventLog& operator=(const TEventLog&) = delete;

  void Write(const TSystemLogEntry& entry) override {
    if (!Handle_) return;
    std::string text = entry.Text;
    // A sub-service name goes in brackets ahead of the text, as in "[name] text".
    if (!entry.SubService.empty()) text = "[" + entry.SubService + "] " + text;
    const std::wstring wide = Widen(text);
    LPCWSTR strings[] = {wide.c_str()};
    // Event id kTextMessageId with the text as its one insertion string, category 0 and no user or
    // binary data.
    ReportEventW(Handle_, EventType(entry.Level), 0, kTextMessageId, nullptr, 1, 0, strings, nullptr);
  }

 private:
  HANDLE Handle_;
};

}  // namespace

TLogLevels SystemLogLevels(TLogLevels levels) {
  TLogLevels kept = 0;
  for (int level = 0; level < LogLevelCount; ++level) {
    const TLogLevels bit = LogBit(static_cast<TLogLevel>(level));
    // Only requested levels whose priority is 5 or less pass to the event log.
    if ((levels & bit) && SystemLogPriority(static_cast<TLogLevel>(level)) <= 5) kept |= bit;
  }
  return kept;
}

std::unique_ptr<TSystemLog> OpenSystemLog(const std::string& source) { return std::make_unique<TEventLog>(source); }

std::string RegisterSystemLogSource(const std::string& source, const std::string& messageFile) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, SourceKey(source).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr);
  // Needs write access to HKEY_LOCAL_MACHINE; the returned text includes the registry code.
  if (rc != ERROR_SUCCESS) return "cannot create the event source key (error " + std::to_string(rc) + ")";
  const std::wstring file = Widen(messageFile);
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  rc = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                      static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return "cannot write the event source values (error " + std::to_string(rc) + ")";
  // An empty string means success.
  return {};
}

std::string UnregisterSystemLogSource(const std::string& source) {
  const LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, SourceKey(source).c_str());
  // A source that was never registered counts as removed.
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return {};
  return "cannot remove the event source key (error " + std::to_string(rc) + ")";
}

}  // namespace norv
