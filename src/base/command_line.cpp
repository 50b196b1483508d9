/*
 * Reads and writes command lines as one text by the rules a Windows program applies to its own
 * command line. SplitCommandLine reads the program word with ReadProgramWord, where quotes only
 * toggle grouping. It then skips blanks and reads each later word with ReadArgumentWord, which
 * handles backslash runs and doubled quotes. JoinCommandLine goes the other way, quoting each
 * later word with QuoteArgumentWord. SplitCommandLine and CommandExecutablePart refuse a leading
 * quote that is never closed.
 */
#include "base/command_line.h"

namespace norv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program name: quotes toggle grouping and are dropped, nothing escapes.
std::string ReadProgramWord(std::string_view cmd, size_t& i) {
  std::string word;
  bool quoted = false;
  for (; i < cmd.size(); ++i) {
    char c = cmd[i];
    if (c == '"')
      quoted = !quoted;
    else if (IsBlank(c) && !quoted)
      break;
    else
      word += c;
  }
  return word;
}

std::string ReadArgumentWord(std::string_view cmd, size_t& i) {
  std::string word;
  bool quoted = false;
  while (i < cmd.size()) {
    char c = cmd[i];
    if (IsBlank(c) && !quoted) break;
    if (c == '\\') {
      size_t n = 0;
      while (i < cmd.size() && cmd[i] == '\\') ++n, ++i;
      if (i < cmd.size() && cmd[i] == '"') {
        word.append(n / 2, '\\');
        if (n % 2) {
          word += '"';
          ++i;
        }
      } else {
        word.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Inside quotes, two quotes in a row give one literal quote and the word stays quoted.
      if (quoted && i + 1 < cmd.size() && cmd[i + 1] == '"') {
        word += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    word += c;
    ++i;
  }
  return word;
}

bool LeadingQuoteUnclosed(std::string_view cmd) {
  return !cmd.empty() && cmd[0] == '"' && cmd.find('"', 1) == std::string_view::npos;
}

}  // namespace

bool CommandExecutablePart(std::string_view cmd, std::string& exePart) {
  exePart.clear();
  if (LeadingQuoteUnclosed(cmd)) return false;
  if (!cmd.empty() && cmd[0] == '"')
    exePart = cmd.substr(1, cmd.find('"', 1) - 1);
  else
    exePart = cmd.substr(0, cmd.find(' '));
  return true;
}

bool SplitCommandLine(std::string_view cmd, std::vector<std::string>& words) {
  words.clear();
  if (LeadingQuoteUnclosed(cmd)) return false;
  size_t i = 0;
  words.push_back(ReadProgramWord(cmd, i));
  for (;;) {
    while (i < cmd.size() && IsBlank(cmd[i])) ++i;
    if (i >= cmd.size()) break;
    words.push_back(ReadArgumentWord(cmd, i));
  }
  return true;
}

std::string QuoteArgumentWord(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string_view::npos) return std::string(word);
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes before a quote escape it, so they are doubled, and the
      // quote gets one more.
      if (c == '"') quoted.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, '\\');  // before the closing quote
  return quoted + '"';
}

bool JoinCommandLine(const std::vector<std::string>& words, std::string& cmd) {
  cmd.clear();
  if (words.empty() || words[0].empty() || words[0].find('"') != std::string::npos) return false;
  const std::string& program = words[0];
  cmd = program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"";
  for (size_t i = 1; i < words.size(); ++i) cmd += ' ' + QuoteArgumentWord(words[i]);
  return true;
}

}  // namespace norv
