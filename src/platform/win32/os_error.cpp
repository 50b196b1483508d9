/*
 * Turns Windows error codes into text for messages. LastOsError and SetLastOsError read and set
 * the calling thread's last-error value. OsErrorText asks the system for a code's message, and
 * OsErrorName looks the code up in a fixed table of symbolic names. Both text functions fall back
 * to a string built from the number, so a caller always gets non-empty text for any code.
 */
#include "platform/system_info.h"

#include <windows.h>

#include "base/text.h"
#include "platform/win32/wide.h"

namespace norv {
namespace {

// One row of the name table: a numeric code and its symbolic name as a string literal, so
// returning Name by value needs no ownership rules.
struct TErrorName {
  int Code;
  const char* Name;
};

// The errors the program meets or reports most: files, pipes, processes,
// services, networking and HTTP.
const TErrorName kErrorNames[] = {
    {0, "ERROR_SUCCESS"},
    {1, "ERROR_INVALID_FUNCTION"},
    {2, "ERROR_FILE_NOT_FOUND"},
    {3, "ERROR_PATH_NOT_FOUND"},
    {4, "ERROR_TOO_MANY_OPEN_FILES"},
    {5, "ERROR_ACCESS_DENIED"},
    {6, "ERROR_INVALID_HANDLE"},
    {8, "ERROR_NOT_ENOUGH_MEMORY"},
    {13, "ERROR_INVALID_DATA"},
    {14, "ERROR_OUTOFMEMORY"},
    {15, "ERROR_INVALID_DRIVE"},
    {18, "ERROR_NO_MORE_FILES"},
    {19, "ERROR_WRITE_PROTECT"},
    {21, "ERROR_NOT_READY"},
    {31, "ERROR_GEN_FAILURE"},
    {32, "ERROR_SHARING_VIOLATION"},
    {33, "ERROR_LOCK_VIOLATION"},
    {38, "ERROR_HANDLE_EOF"},
    {39, "ERROR_HANDLE_DISK_FULL"},
    {50, "ERROR_NOT_SUPPORTED"},
    {53, "ERROR_BAD_NETPATH"},
    {64, "ERROR_NETNAME_DELETED"},
    {67, "ERROR_BAD_NET_NAME"},
    {80, "ERROR_FILE_EXISTS"},
    {87, "ERROR_INVALID_PARAMETER"},
    {109, "ERROR_BROKEN_PIPE"},
    {111, "ERROR_BUFFER_OVERFLOW"},
    {112, "ERROR_DISK_FULL"},
    {120, "ERROR_CALL_NOT_IMPLEMENTED"},
    {122, "ERROR_INSUFFICIENT_BUFFER"},
    {123, "ERROR_INVALID_NAME"},
    {126, "ERROR_MOD_NOT_FOUND"},
    {127, "ERROR_PROC_NOT_FOUND"},
    {145, "ERROR_DIR_NOT_EMPTY"},
    {161, "ERROR_BAD_PATHNAME"},
    {170, "ERROR_BUSY"},
    {183, "ERROR_ALREADY_EXISTS"},
    {193, "ERROR_BAD_EXE_FORMAT"},
    {206, "ERROR_FILENAME_EXCED_RANGE"},
    {230, "ERROR_BAD_PIPE"},
    {231, "ERROR_PIPE_BUSY"},
    {232, "ERROR_NO_DATA"},
    {233, "ERROR_PIPE_NOT_CONNECTED"},
    {234, "ERROR_MORE_DATA"},
    {258, "WAIT_TIMEOUT"},
    {259, "ERROR_NO_MORE_ITEMS"},
    {267, "ERROR_DIRECTORY"},
    {299, "ERROR_PARTIAL_COPY"},
    {487, "ERROR_INVALID_ADDRESS"},
    {535, "ERROR_PIPE_CONNECTED"},
    {536, "ERROR_PIPE_LISTENING"},
    {740, "ERROR_ELEVATION_REQUIRED"},
    {995, "ERROR_OPERATION_ABORTED"},
    {996, "ERROR_IO_INCOMPLETE"},
    {997, "ERROR_IO_PENDING"},
    {1051, "ERROR_DEPENDENT_SERVICES_RUNNING"},
    {1052, "ERROR_INVALID_SERVICE_CONTROL"},
    {1053, "ERROR_SERVICE_REQUEST_TIMEOUT"},
    {1054, "ERROR_SERVICE_NO_THREAD"},
    {1055, "ERROR_SERVICE_DATABASE_LOCKED"},
    {1056, "ERROR_SERVICE_ALREADY_RUNNING"},
    {1057, "ERROR_INVALID_SERVICE_ACCOUNT"},
    {1058, "ERROR_SERVICE_DISABLED"},
    {1059, "ERROR_CIRCULAR_DEPENDENCY"},
    {1060, "ERROR_SERVICE_DOES_NOT_EXIST"},
    {1061, "ERROR_SERVICE_CANNOT_ACCEPT_CTRL"},
    {1062, "ERROR_SERVICE_NOT_ACTIVE"},
    {1063, "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT"},
    {1064, "ERROR_EXCEPTION_IN_SERVICE"},
    {1065, "ERROR_DATABASE_DOES_NOT_EXIST"},
    {1066, "ERROR_SERVICE_SPECIFIC_ERROR"},
    {1067, "ERROR_PROCESS_ABORTED"},
    {1068, "ERROR_SERVICE_DEPENDENCY_FAIL"},
    {1069, "ERROR_SERVICE_LOGON_FAILED"},
    {1070, "ERROR_SERVICE_START_HANG"},
    {1072, "ERROR_SERVICE_MARKED_FOR_DELETE"},
    {1073, "ERROR_SERVICE_EXISTS"},
    {1075, "ERROR_SERVICE_DEPENDENCY_DELETED"},
    {1077, "ERROR_SERVICE_NEVER_STARTED"},
    {1078, "ERROR_DUPLICATE_SERVICE_NAME"},
    {1115, "ERROR_SHUTDOWN_IN_PROGRESS"},
    {1168, "ERROR_NOT_FOUND"},
    {1219, "ERROR_SESSION_CREDENTIAL_CONFLICT"},
    {1314, "ERROR_PRIVILEGE_NOT_HELD"},
    {1326, "ERROR_LOGON_FAILURE"},
    {1400, "ERROR_INVALID_WINDOW_HANDLE"},
    {1444, "ERROR_INVALID_THREAD_ID"},
    {1460, "ERROR_TIMEOUT"},
    {1722, "RPC_S_SERVER_UNAVAILABLE"},
    {10004, "WSAEINTR"},
    {10013, "WSAEACCES"},
    {10048, "WSAEADDRINUSE"},
    {10050, "WSAENETDOWN"},
    {10051, "WSAENETUNREACH"},
    {10053, "WSAECONNABORTED"},
    {10054, "WSAECONNRESET"},
    {10060, "WSAETIMEDOUT"},
    {10061, "WSAECONNREFUSED"},
    {10065, "WSAEHOSTUNREACH"},
    {11001, "WSAHOST_NOT_FOUND"},
    {12002, "ERROR_WINHTTP_TIMEOUT"},
    {12005, "ERROR_WINHTTP_INVALID_URL"},
    {12007, "ERROR_WINHTTP_NAME_NOT_RESOLVED"},
    {12029, "ERROR_WINHTTP_CANNOT_CONNECT"},
    {12030, "ERROR_WINHTTP_CONNECTION_ERROR"},
    {12152, "ERROR_WINHTTP_INVALID_SERVER_RESPONSE"},
    {12157, "ERROR_WINHTTP_SECURE_CHANNEL_ERROR"},
    {12175, "ERROR_WINHTTP_SECURE_FAILURE"},
};

}  // namespace

// Read it right after the failing system call, since later calls may overwrite the value; a DWORD
// above INT_MAX comes out negative after the cast.
int LastOsError() { return static_cast<int>(GetLastError()); }

// Lets a function of ours report a code through the same channel a system call uses; the int turns
// back into the same DWORD that LastOsError would return.
void SetLastOsError(int code) { SetLastError(static_cast<DWORD>(code)); }

// Language 0 lets the system choose the message language. IGNORE_INSERTS makes messages that hold
// %1 placeholders come back as written instead of failing.
std::string OsErrorText(int code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the buffer and stores its address in `buffer`, hence
  // the cast of &buffer; n is the length in wide characters, 0 on failure.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Narrowed and passed through TrimControl; empty when the lookup failed or the buffer is
  // missing.
  std::string text = n && buffer ? TrimControl(Narrow(std::wstring_view(buffer, n))) : std::string();
  // The system allocated the buffer, so LocalFree releases it, even when n is 0 but a buffer was
  // set.
  if (buffer) LocalFree(buffer);
  // An unknown code such as 123456 gives "Unknown error 123456" rather than an empty string.
  return text.empty() ? Fmt("Unknown error %", code) : text;
}

// A linear search over the table; a code not in it, such as 999 or -1, comes back as its decimal
// digits ("999", "-1").
std::string OsErrorName(int code) {
  for (const TErrorName& entry : kErrorNames)
    if (entry.Code == code) return entry.Name;
  return std::to_string(code);
}

}  // namespace norv
