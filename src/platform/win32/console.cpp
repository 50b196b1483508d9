#include "platform/console.h"
#include "platform/console_device.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/wide.h"

namespace norv {
namespace {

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

// False when the reader of a pipe has gone; other failures drop the text,
// as without a console.
bool WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      DWORD error = GetLastError();
      return error != ERROR_NO_DATA && error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED;
    }
    if (written == 0) return true;
    bytes.remove_prefix(written);
  }
  return true;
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
bool WriteToConsole(HANDLE handle, std::string_view text, TConsoleColor color) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  bool colored = color != ccPlain && GetConsoleScreenBufferInfo(handle, &info);
  WORD background = colored ? WORD(info.wAttributes & ~WORD(0x0F)) : 0;
  if (colored) SetConsoleTextAttribute(handle, WORD(background | (color & 0x0F)));
  bool written = WriteAll(handle, ToConsoleCodePage(text));
  if (colored) SetConsoleTextAttribute(handle, WORD(background | kDefaultForeground));
  return written;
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

// Windows hands no closed descriptor on and raises no signal for a closed
// pipe: nothing to prepare.
void PrepareStandardStreams() {}

bool ConsoleDeviceOpen() {
  TKeepLastError keep;
  HANDLE handle = StandardOutput();
  if (!handle) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

bool WriteToConsoleDevice(std::string_view text, TConsoleColor color, bool newLine) {
  TKeepLastError keep;
  HANDLE handle = StandardOutput();
  if (!handle) return true;
  std::fflush(stdout);  // keep the order with anything written through stdio
  bool written = IsRealConsole(handle) ? WriteToConsole(handle, text, color) : WriteAll(handle, text);
  if (written && newLine) written = WriteAll(handle, "\r\n");
  return written;
}

}  // namespace norv
