// Reading a password from standard input without echoing it.
#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/win32/wide.h"

namespace norv {

namespace {

// Echo is off only for this read, and the old mode is restored afterwards. At most 1023 characters
// come back, trailing CR and LF are removed, and a line break is written because the user's Enter
// was not echoed.
bool ReadFromConsole(HANDLE input, std::string& line) {
  DWORD mode = 0;
  GetConsoleMode(input, &mode);
  SetConsoleMode(input, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  wchar_t buffer[1024];
  DWORD got = 0;
  BOOL ok = ReadConsoleW(input, buffer, 1023, &got, nullptr);
  SetConsoleMode(input, mode);
  std::wstring text(buffer, ok ? got : 0);
  SecureZeroMemory(buffer, sizeof buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  line = Narrow(text);
  SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), L"\r\n", 2, nullptr, nullptr);
  return ok;
}

// Reads one byte at a time up to '\n', so nothing past the line is consumed. Characters beyond
// 4096 are dropped, and reaching the end with nothing read counts as failure.
bool ReadFromFile(HANDLE input, std::string& line) {
  char c;
  DWORD got = 0;
  while (ReadFile(input, &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') return true;
    if (line.size() < 4096) line += c;
  }
  return !line.empty();
}

}  // namespace

bool ReadSecretLine(std::string& line) {
  line.clear();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!input || input == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  // A handle that answers GetConsoleMode is a console. A pipe or file is read raw, and the CR
  // before its LF is stripped on the next line.
  bool read = GetConsoleMode(input, &mode) ? ReadFromConsole(input, line) : ReadFromFile(input, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return read;
}

}  // namespace norv
