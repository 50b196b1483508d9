#include "platform/console.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/win32/wide.h"

namespace norv {
namespace {

std::mutex gConsoleLock;

constexpr WORD kDefaultForeground = ccLightGray;

// The handle is looked up on every write: the standard output may be
// redirected while the program runs.
HANDLE StandardOutput() {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool IsRealConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

void WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0)
      return;  // a closed pipe: the text is dropped, as without a console
    bytes.remove_prefix(written);
  }
}

// UTF-8 to the console's output code page (unknown characters become '?').
std::string ToConsoleCodePage(std::string_view utf8) {
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0 || codePage == CP_UTF8) return std::string(utf8);
  std::wstring wide = Widen(utf8);
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

// Writes to a real console in `color`, changing only the foreground nibble.
void WriteToConsole(HANDLE handle, std::string_view text, TConsoleColor color) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  bool colored = color != ccPlain && GetConsoleScreenBufferInfo(handle, &info);
  WORD background = colored ? WORD(info.wAttributes & ~WORD(0x0F)) : 0;
  if (colored) SetConsoleTextAttribute(handle, WORD(background | (color & 0x0F)));
  WriteAll(handle, ToConsoleCodePage(text));
  if (colored) SetConsoleTextAttribute(handle, WORD(background | kDefaultForeground));
}

// Callers report the last error after writing a banner: writing must not change it.
class TKeepLastError {
 public:
  TKeepLastError() : Saved_(GetLastError()) {}
  ~TKeepLastError() { SetLastError(Saved_); }
  TKeepLastError(const TKeepLastError&) = delete;
  TKeepLastError& operator=(const TKeepLastError&) = delete;

 private:
  DWORD Saved_;
};

}  // namespace

bool HasConsoleOutput() {
  TKeepLastError keep;
  HANDLE handle = StandardOutput();
  if (!handle) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

void ConsoleWrite(std::string_view text, TConsoleColor color, bool newLine) {
  TKeepLastError keep;
  std::lock_guard<std::mutex> lock(gConsoleLock);
  if (!HasConsoleOutput()) return;
  HANDLE handle = StandardOutput();
  std::fflush(stdout);  // keep the order with anything written through stdio
  if (IsRealConsole(handle)) {
    WriteToConsole(handle, text, color);
  } else {
    WriteAll(handle, text);
  }
  if (newLine) WriteAll(handle, "\r\n");
}

}  // namespace norv
