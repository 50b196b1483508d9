// Small system services: error texts, OS description, hashing, folders,
// computer name, temporary files, memory, CPU, disk and firmware facts.
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norv {

/// The calling thread's last system error (GetLastError / errno). On Linux
/// the service layer's two codes keep their Windows numbers, above the errno
/// range: 1060 (service does not exist) and 1063 (not started by the service
/// manager); OsErrorText and OsErrorName know them on both targets.
int LastOsError();
void SetLastOsError(int code);
/// The system's text for an error code ("No such file or directory").
std::string OsErrorText(int code);
/// The symbolic name of an error code: "ERROR_ACCESS_DENIED" on Windows,
/// "ENOENT" on Linux; the number as text when unknown.
std::string OsErrorName(int code);

/// Name and version of the running operating system.
std::string OperatingSystemText();
/// Lower-case hexadecimal digests of a file's content; "" when unreadable.
std::string FileMD5(const std::string& path);
std::string FileSHA256(const std::string& path);

/// Well-known folders used by placeholders, each with a trailing delimiter.
/// Windows: CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_COMMON_DOCUMENTS,
/// CSIDL_PERSONAL, GetTempPath, and Log = CommonData + "Log\\".
/// Linux: /var/lib, $XDG_DATA_HOME or ~/.local/share, /usr/share/doc,
/// $XDG_DOCUMENTS_DIR or ~/Documents, $TMPDIR or /tmp, /var/log.
/// The folders are not created.
enum class TSystemFolder { CommonData, UserData, CommonDocuments, UserDocuments, Temp, Log };
std::string SystemFolder(TSystemFolder folder);
/// The computer's name (GetComputerName / gethostname); "" on failure.
std::string ComputerName();
/// A new unique file in the temporary folder, ending ".tmp" (created empty,
/// so no other caller gets the same name). Raises Exception
/// "TemporaryFileName failed" after 10 failed attempts. Any thread.
std::string TemporaryFileName();

/// Physical memory in bytes; zeros when the system gives none.
struct TMemoryStatus {
  std::uint64_t Available = 0;
  std::uint64_t Total = 0;
};
TMemoryStatus MemoryStatus();

/// Shares of the CPU time since the system started, in percent: user mode
/// and kernel mode (idle time counts for neither). Zeros when unknown.
struct TCpuShares {
  double User = 0;
  double Kernel = 0;
};
TCpuShares CpuShares();

/// Free and total bytes of the disk that holds `folder`; false when unknown.
bool DiskSpace(const std::string& folder, std::uint64_t& freeBytes, std::uint64_t& totalBytes);

/// The processor's name and count ("Intel(R) Xeon(R) ... x 2"); "unknown"
/// when the machine gives none.
std::string ProcessorText();
/// The firmware's vendor, version and date; "unknown" when the machine
/// gives none.
std::string BiosText();

/// Milliseconds of a monotonic clock (GetTickCount64).
std::uint64_t GetTickCount64Ms();

}  // namespace norv
