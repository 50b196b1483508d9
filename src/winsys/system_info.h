// Small system services: error texts, OS description, hashing, folders,
// computer name and temporary files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norv {

/// The calling thread's last system error (GetLastError / errno).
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
enum class TSystemFolder { CommonData, UserData, CommonDocuments, UserDocuments, Temp, Log };
std::string SystemFolder(TSystemFolder folder);
std::string ComputerName();
/// A new unique file in the temporary folder, ending ".tmp" (created empty).
std::string TemporaryFileName();

/// Milliseconds of a monotonic clock (GetTickCount64).
std::uint64_t GetTickCount64Ms();

}  // namespace norv
