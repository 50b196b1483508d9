/*
 * Reads facts about the running executable on Windows: its full path, its command-line arguments,
 * and the version numbers and company name in its version resource. The path and arguments are
 * computed once into function-local statics and converted from UTF-16 with Narrow. The version
 * loader reads the module's file again on each call, takes the fixed version numbers, and looks up
 * CompanyName under the resource's first listed translation.
 */
#include "platform/exe_info.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/exe_version_source.h"
#include "platform/win32/wide.h"

namespace norv {
namespace {

std::wstring ModuleFileNameW() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means truncation, so only a shorter one is complete. A
    // 300-character path in the first 260-character buffer returns 260, and the buffer grows to
    // 520.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}

// The first translation of the resource, as "040904b0".
std::wstring FirstTranslation(const void* block) {
  struct TLangAndCodePage {
    WORD Language, CodePage;
  };
  void* data = nullptr;
  UINT size = 0;
  // Falls back to a fixed translation key when the resource lists none.
  if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", &data, &size) || size < sizeof(TLangAndCodePage))
    return L"040904b0";
  const auto* pair = static_cast<const TLangAndCodePage*>(data);
  wchar_t text[16];
  // Language, then code page, as eight lower-case hex digits: the key under StringFileInfo.
  swprintf(text, 16, L"%04x%04x", pair->Language, pair->CodePage);
  return text;
}

std::string VersionString(const void* block, const std::wstring& translation, const wchar_t* name) {
  std::wstring query = L"\\StringFileInfo\\" + translation + L"\\" + name;
  void* data = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block, query.c_str(), &data, &length) || length == 0) return {};
  // The length counts wide characters and may include the terminating zero, which the loop strips.
  std::wstring value(static_cast<const wchar_t*>(data), length);
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return Narrow(value);
}

}  // namespace

const std::string& ExeFileName() {
  static const std::string name = Narrow(ModuleFileNameW());
  return name;
}

const std::vector<std::string>& ProcessArguments() {
  static const std::vector<std::string> arguments = [] {
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return words;
    // Starts at 1 to leave out the program name; the array from CommandLineToArgvW is freed with
    // LocalFree.
    for (int i = 1; i < count; ++i) words.push_back(Narrow(argv[i]));
    LocalFree(argv);
    return words;
  }();
  return arguments;
}

TFileVersion LoadExeVersionResource() {
  TFileVersion version;
  std::wstring file = ModuleFileNameW();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  // Without a version resource, the default TFileVersion is returned.
  if (size == 0) return version;  // no version resource
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return version;
  void* data = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", &data, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(data);
    // Each 32-bit field holds two 16-bit parts, so dwFileVersionMS 0x00020005 gives Major 2 and
    // Minor 5.
    version.Major = HIWORD(fixed->dwFileVersionMS);
    version.Minor = LOWORD(fixed->dwFileVersionMS);
    version.Release = HIWORD(fixed->dwFileVersionLS);
    version.Build = LOWORD(fixed->dwFileVersionLS);
  }
  version.CompanyName = VersionString(block.data(), FirstTranslation(block.data()), L"CompanyName");
  return version;
}

}  // namespace norv
