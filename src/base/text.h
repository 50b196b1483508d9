// Small text helpers shared by every part of the program: "%" formatting,
// ASCII case rules and trimming. Portable; no platform code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norv {

/// Fills each "%" of `fmt` with the next of `args`, in order. A "%" with no
/// argument left stays as it is; extra arguments are ignored.
std::string FormatText(std::string_view fmt, const std::vector<std::string>& args);

inline std::string ToText(const std::string& s) { return s; }
inline std::string ToText(std::string_view s) { return std::string(s); }
inline std::string ToText(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string ToText(char c) { return std::string(1, c); }
inline std::string ToText(bool b) { return b ? "1" : "0"; }
template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
std::string ToText(T v) { return std::to_string(v); }
std::string ToText(double v);
std::string ToText(const void* p);

/// FormatText with values of any simple type: Fmt("PID=%", pid).
template <typename... Args>
std::string Fmt(std::string_view fmt, const Args&... args) {
  return FormatText(fmt, std::vector<std::string>{ToText(args)...});
}

char UpperChar(char c);
char LowerChar(char c);
std::string UpperCase(std::string_view s);  ///< ASCII letters only
std::string LowerCase(std::string_view s);  ///< ASCII letters only
/// Equal ignoring ASCII letter case.
bool SameText(std::string_view a, std::string_view b);
/// `s` starts with `prefix`, ignoring ASCII letter case.
bool StartsWithText(std::string_view s, std::string_view prefix);
bool EndsWithText(std::string_view s, std::string_view suffix);
/// Removes leading and trailing characters below 33 (spaces and controls).
std::string TrimControl(std::string_view s);
/// `s` with every control character written as visible text, so that a value
/// cannot end a log or console line early or send a terminal sequence: "\n",
/// "\r", "\t" for those three, "\xHH" for the other ASCII controls and DEL
/// (NUL included) and "\u00HH" for the UTF-8 controls U+0080..U+009F.
/// Everything else, backslashes and other UTF-8 included, stays as it is, so
/// escaping twice changes nothing. `keepLayout` leaves tabs and line ends
/// ("\r", "\n") as they are, for multi-line texts of the program's own.
std::string EscapeControlChars(std::string_view s, bool keepLayout = false);
/// `s` when it has at most `shown` bytes; else its first `shown` bytes (less
/// when that would cut a UTF-8 sequence), then "… (N bytes)" with the whole
/// size: a message quoting a text of any size stays readable.
std::string Abbreviated(std::string_view s, std::size_t shown = 200);
/// Splits at every `sep`; keeps empty pieces.
std::vector<std::string> SplitText(std::string_view s, char sep);

}  // namespace norv
