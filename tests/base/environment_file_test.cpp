/*
 * Tests for ParseEnvironmentFile, which turns an environment file's text into a list of
 * "NAME=VALUE" strings and throws ESupervisor on a malformed line. One test covers the accepted
 * syntax, the other checks that each error names the file and its line number but never repeats
 * the line's content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/environment_file.h"
#include "base/exceptions.h"

namespace norv {
namespace {

using Entries = std::vector<std::string>;

TEST(EnvironmentFileTest, ReadsTheLinesAServiceManagerReads) {
  // Covers comments ('#' and ';'), blank lines, trailing spaces, a leading "export", a CRLF
  // ending, escapes and '#' inside double quotes, literal single quotes, spaces around '=', extra
  // '=' kept in the value, and a last line with no line end.
  const std::string text =
      "# a comment\n"
      "; another\n"
      "\n"
      "PLAIN=value with spaces  \n"
      "  export EXPORTED=1\r\n"
      "QUOTED=\"a \\\"b\\\" \\\\c # not a comment\"\n"
      "LITERAL='no \\escape'\n"
      "EMPTY=\n"
      "SPACED = padded\n"
      "EQUALS=a=b=c\n"
      "last=no line end";
  EXPECT_EQ(ParseEnvironmentFile(text, "app.env"),
            (Entries{"PLAIN=value with spaces", "EXPORTED=1", "QUOTED=a \"b\" \\c # not a comment",
                     "LITERAL=no \\escape", "EMPTY=", "SPACED=padded", "EQUALS=a=b=c", "last=no line end"}));
  // Empty text and text with only comments and blank lines give no entries.
  EXPECT_TRUE(ParseEnvironmentFile("", "app.env").empty());
  EXPECT_TRUE(ParseEnvironmentFile("# only\n\n", "app.env").empty());
}

// A malformed line is named by file and number; what it holds, which may be
// the secret itself, is never quoted.
TEST(EnvironmentFileTest, MalformedLinesNameTheFileAndLineButNeverTheValue) {
  const std::string secret = "hunter2-planted";
  struct TCase {
    std::string Text;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"A=1\n" + secret + "\n", "EnvironmentFile app.env line 2: not NAME=VALUE"},
      {"\n\nTOKEN=\"" + secret + "\n", "EnvironmentFile app.env line 3: TOKEN: the quote is not closed"},
      {"TOKEN='" + secret + "' trailing\n", "EnvironmentFile app.env line 1: TOKEN: text follows the closing quote"},
      {"BAD NAME=" + secret + "\n",
       "EnvironmentFile app.env line 1: the name is not a variable name (letters, digits, '_')"},
      {secret + "-x=" + secret + "\n",
       "EnvironmentFile app.env line 1: the name is not a variable name (letters, digits, '_')"},
      {"A=" + secret + std::string(1, '\0') + "\n", "EnvironmentFile app.env line 1: holds a NUL character"},
      {"=" + secret + "\n", "EnvironmentFile app.env line 1: the name is not a variable name (letters, digits, '_')"},
  };
  for (const TCase& c : cases) {
    try {
      ParseEnvironmentFile(c.Text, "app.env");
      // Reached only when nothing was thrown, which makes the case fail.
      ADD_FAILURE() << "accepted: " << c.Expected;
    } catch (const ESupervisor& e) {
      EXPECT_EQ(std::string(e.what()), c.Expected);
      // The planted text must not appear anywhere in the message.
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace norv
