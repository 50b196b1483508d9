// Command lines as one text, read by the rules Windows programs apply to
// their own command line, so that a sub-service definition launches the same
// program with the same arguments on both targets. Portable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norv {

/// The executable part of `cmd`: the text between a leading double quote and
/// the next one, else the text before the first space (all of `cmd` when it
/// has none). False, with `exePart` emptied, for a leading quote never closed.
bool CommandExecutablePart(std::string_view cmd, std::string& exePart);

/// Splits `cmd` into words. The first word ends at the first space or tab
/// outside double quotes, its quotes removed (no escapes, as for a program
/// name). Each later word: spaces and tabs outside quotes separate words;
/// double quotes group and are removed; inside quotes "" is one literal quote;
/// 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal
/// quote; other backslashes are literal; a quote left open runs to the end.
/// False, with `words` emptied, for a leading quote never closed.
bool SplitCommandLine(std::string_view cmd, std::vector<std::string>& words);

/// `word` written so that SplitCommandLine (and a Windows program reading its
/// own command line) gives it back unchanged as one later word: as it is
/// when it holds no blank or quote and is not empty, else in double quotes
/// with each quote escaped and the backslashes before a quote doubled.
std::string QuoteArgumentWord(std::string_view word);

/// The command line that SplitCommandLine reads back as exactly `words`: the
/// program word quoted when it holds a blank, the others by
/// QuoteArgumentWord. False when there are no words or the program word is
/// empty or holds a double quote, which no command line can carry.
bool JoinCommandLine(const std::vector<std::string>& words, std::string& cmd);

}  // namespace norv
