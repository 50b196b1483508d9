/*
 * Answers questions about the Windows machine for reports and paths: product and kernel version,
 * known folders, computer name, memory, processor times, disk space, processor and BIOS text, and
 * fresh temporary files. A failing query yields an empty string, a default value, false or
 * "unknown"; TemporaryFileName instead throws when it cannot create a file. Registry text is read
 * from HKEY_LOCAL_MACHINE through one helper capped at 256 wide characters.
 */
#include "platform/system_info.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <mutex>
#include <random>

#include "base/exceptions.h"
#include "platform/paths.h"
#include "base/text.h"
#include "platform/win32/wide.h"

namespace norv {
namespace {

std::string ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = L"";
  // A failed lookup gives an empty string instead of a path.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return Narrow(path);
}

std::string TempFolder() {
  wchar_t path[MAX_PATH + 1] = L"";
  // GetTempPathW returns the length without the terminator when the path fits and a larger
  // required size when it does not, so only 1 to MAX_PATH is taken as a path.
  DWORD n = GetTempPathW(MAX_PATH + 1, path);
  return n > 0 && n <= MAX_PATH ? Narrow(std::wstring_view(path, n)) : std::string();
}

std::string RegistryText(const wchar_t* key, const wchar_t* value) {
  wchar_t text[256] = L"";
  // RegGetValueW counts in bytes, so the size is that of the whole buffer, 512 bytes for 256 wide
  // characters; a longer value fails and gives an empty string.
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return {};
  return Narrow(text);
}

// GetVersionEx answers what the manifest allows; ntdll tells the truth.
std::string KernelVersion() {
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // The function is looked up at run time; a missing module or export gives an empty version.
  auto rtlGetVersion = ntdll ? reinterpret_cast<TRtlGetVersion>(
                                   reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                             : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!rtlGetVersion || rtlGetVersion(&info) != 0) return {};
  // Major, minor and build number joined by dots.
  return Fmt("%.%.%", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

// Wine exports its version from ntdll; it is worth showing in a report.
std::string WineVersion() {
  using TWineGetVersion = const char*(CDECL*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto wineGetVersion = ntdll ? reinterpret_cast<TWineGetVersion>(
                                    reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                              : nullptr;
  // The export is absent on Windows itself, so the result is empty there.
  return wineGetVersion ? std::string(wineGetVersion()) : std::string();
}

}  // namespace

std::string OperatingSystemText() {
  std::string product = RegistryText(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName");
  // The text is the product name, then the kernel version, then "(Wine …)" under Wine; without the
  // registry name it starts with "Windows".
  std::string text = product.empty() ? "Windows" : product;
  std::string version = KernelVersion();
  if (!version.empty()) text += " " + version;
  std::string wine = WineVersion();
  if (!wine.empty()) text += " (Wine " + wine + ")";
  return text;
}

// Log is "<CommonData>\Log\": machine-wide, writable by services and
// administrators, next to the data of the other kinds.
std::string SystemFolder(TSystemFolder folder) {
  std::string path;
  switch (folder) {
    case TSystemFolder::CommonData: path = ShellFolder(CSIDL_COMMON_APPDATA); break;
    case TSystemFolder::UserData: path = ShellFolder(CSIDL_LOCAL_APPDATA); break;
    case TSystemFolder::CommonDocuments: path = ShellFolder(CSIDL_COMMON_DOCUMENTS); break;
    case TSystemFolder::UserDocuments: path = ShellFolder(CSIDL_PERSONAL); break;
    case TSystemFolder::Temp: path = TempFolder(); break;
    // The Log folder is built from the common data folder rather than asked of the shell.
    case TSystemFolder::Log: path = IncludeTrailingDelimiter(ShellFolder(CSIDL_COMMON_APPDATA)) + "Log"; break;
  }
  // Every result ends in a delimiter, so callers append file names directly.
  return IncludeTrailingDelimiter(path);
}

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = L"";
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // On success size holds the characters copied, without the terminator.
  if (!GetComputerNameW(name, &size)) return {};
  return Narrow(std::wstring_view(name, size));
}

std::string TemporaryFileName() {
  // Both statics are shared by all calls; the mutex serialises use of the generator, which is
  // seeded once per process from the random device, the process id and the tick count.
  static std::mutex lock;
  static std::mt19937 random(std::random_device{}() ^ GetCurrentProcessId() ^ GetTickCount());
  std::string folder = SystemFolder(TSystemFolder::Temp);
  for (int attempt = 0; attempt < 10; ++attempt) {
    unsigned number;
    {
      std::lock_guard<std::mutex> guard(lock);
      number = random();
    }
    char name[32];
    // Eight hex digits give names of "norv", eight digits and ".tmp", 16 characters in all.
    std::snprintf(name, sizeof name, "norv%08x.tmp", number);
    std::string path = folder + name;
    // CREATE_NEW fails when the name is taken, so the file is ours alone.
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // The empty file is left in place, so the name stays taken for the caller.
      CloseHandle(file);
      return path;
    }
  }
  // Ten names in a row that were taken or could not be created end in an exception.
  throw Exception("TemporaryFileName failed");
}

std::uint64_t GetTickCount64Ms() { return GetTickCount64(); }

}  // namespace norv

namespace norv {
namespace {

std::uint64_t FileTimeValue(const FILETIME& t) {
  // Joins the two 32-bit halves into one count of 100-nanosecond units.
  return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

TMemoryStatus MemoryStatus() {
  MEMORYSTATUSEX info{};
  info.dwLength = sizeof info;
  if (!GlobalMemoryStatusEx(&info)) return {};
  // Available physical memory first, then the total.
  return {info.ullAvailPhys, info.ullTotalPhys};
}

TCpuShares CpuShares() {
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) return {};
  // The kernel time includes the idle time.
  std::uint64_t k = FileTimeValue(kernel), u = FileTimeValue(user), i = FileTimeValue(idle);
  // The shares come from the totals GetSystemTimes reports, not from a difference of two samples:
  // with kernel 600, idle 400 and user 200, the total is 800, the user share 25 and the kernel
  // share (600 − 400) / 800 = 25.
  double total = double(k + u);
  if (total <= 0) return {};
  // The k > i test gives 0 instead of an unsigned wrap.
  return {100.0 * double(u) / total, 100.0 * double(k > i ? k - i : 0) / total};
}

bool DiskSpace(const std::string& folder, std::uint64_t& freeBytes, std::uint64_t& totalBytes) {
  ULARGE_INTEGER available{}, total{};
  // The free bytes are those available to the caller, which can be fewer than the disk's whole
  // free space.
  if (!GetDiskFreeSpaceExW(Widen(folder).c_str(), &available, &total, nullptr)) return false;
  freeBytes = available.QuadPart;
  totalBytes = total.QuadPart;
  return true;
}

std::string ProcessorText() {
  std::string name =
      TrimControl(RegistryText(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString"));
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  if (name.empty()) return "unknown";
  // With eight logical processors the text reads "<name> x 8".
  return info.dwNumberOfProcessors > 0 ? Fmt("% x %", name, info.dwNumberOfProcessors) : name;
}

std::string BiosText() {
  std::string text;
  // The parts present are joined with single spaces; missing ones are skipped.
  for (const wchar_t* value : {L"BIOSVendor", L"BIOSVersion", L"BIOSReleaseDate"}) {
    std::string part = TrimControl(RegistryText(L"HARDWARE\\DESCRIPTION\\System\\BIOS", value));
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text.empty() ? "unknown" : text;
}

}  // namespace norv
