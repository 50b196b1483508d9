/*
 * Checks how TExecutableCommandLine sorts raw words into plain arguments, options (switches with
 * no value) and named parameters with values, and how lookups find and mark them. Each test builds
 * the object from a word list and calls ParseArguments. It then reads Args, Options, Names or
 * Values, or calls LookupParam or Param. The Retrieved flags show which parsed items a lookup has
 * touched. ParseArguments must run before any lookup, and it fails when either prefix it is given
 * is empty.
 */
#include <gtest/gtest.h>

#include "entry/executable_command_line.h"

namespace norv {
namespace {

using Args = std::vector<std::string>;

// One lookup scenario: the raw words, and whether norv_base_dir should be found.
struct LookupCase {
  Args Raw;
  bool Found;
  const char* Value;  // what LookupParam gives for norv_base_dir, default "DEF"
};

// A name is found after '/', '-' or '--', in any case. Its value follows '=' or sits in the next
// word, and only the first '=' splits, so "a=b" stays whole. A next word that carries a prefix
// makes the name an option, so the lookup gives "DEF". Only the exact name counts, and the first
// occurrence wins.
TEST(ExecutableCommandLineTest, NamedParameterForms) {
  const LookupCase cases[] = {
      {{"/norv_base_dir", "D:\\R"}, true, "D:\\R"},
      {{"/norv_base_dir=D:\\R"}, true, "D:\\R"},
      {{"-norv_base_dir", "D:\\R"}, true, "D:\\R"},
      {{"--NORV_BASE_DIR", "D:\\R"}, true, "D:\\R"},
      {{"/install", "/norv_base_dir", "D:\\R"}, true, "D:\\R"},
      {{"/norv_base_dir=a=b"}, true, "a=b"},
      {{"/norv_base_dir="}, true, ""},                         // found, empty
      {{"/norv_base_dir"}, false, "DEF"},                      // last argument: an option
      {{"/norv_base_dir", "/console"}, false, "DEF"},          // followed by a switch
      {{"/norv_base_dir", "-x"}, false, "DEF"},
      {{"/norv_base_dir=A", "/norv_base_dir=B"}, true, "A"},   // first occurrence wins
      {{"/norv_base_dir", "A", "--norv_base_dir", "B"}, true, "A"},
      {{"/norv_base_dirx=A"}, false, "DEF"},
      {{"norv_base_dir=A"}, false, "DEF"},                     // no prefix: a plain argument
      {{"/=x", "/", "/norv_base_dir", "Q"}, true, "Q"},
  };
  for (const LookupCase& c : cases) {
    TExecutableCommandLine cl(c.Raw);
    ASSERT_TRUE(cl.ParseArguments());
    std::string value;
    EXPECT_EQ(cl.LookupParam("norv_base_dir", "Path to norv root dir", "DEF", value), c.Found) << c.Raw[0];
    EXPECT_EQ(value, c.Value) << c.Raw[0];
  }
}

TEST(ExecutableCommandLineTest, ClassifiesArgumentsOptionsAndParameters) {
  // "file.txt" is an argument. "/console" and "-v" are options because the word after each carries
  // a prefix. "/=x", "/" and "" yield nothing. "--config c.json" and "/a=1" are parameters.
  TExecutableCommandLine cl(Args{"file.txt", "/console", "/=x", "/", "", "--config", "c.json", "-v", "/a=1"});
  // The second and third arguments are the two prefixes; hyphen words still parse with both set to
  // '/'.
  ASSERT_TRUE(cl.ParseArguments("\r\n", "/", "/"));
  EXPECT_EQ(cl.Args(), Args{"file.txt"});
  EXPECT_EQ(cl.Options(), (Args{"console", "v"}));
  EXPECT_EQ(cl.Names(), (Args{"config", "a"}));
  EXPECT_EQ(cl.Values(), (Args{"c.json", "1"}));
  // No lookup has run yet, so both parameter flags are 0; options and arguments get one flag each.
  EXPECT_EQ(cl.Retrieved(clkParam), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(cl.Retrieved(clkOption).size(), 2u);
  EXPECT_EQ(cl.Retrieved(clkArg).size(), 1u);
  // A plain word after a name is that name's value.
  TExecutableCommandLine valued(Args{"/console", "file.txt"});
  ASSERT_TRUE(valued.ParseArguments());
  EXPECT_EQ(valued.Names(), Args{"console"});
  EXPECT_EQ(valued.Values(), Args{"file.txt"});
  EXPECT_TRUE(valued.Args().empty());
}

TEST(ExecutableCommandLineTest, LookupMarksTheItemAndRecordsTheDescription) {
  TExecutableCommandLine cl(Args{"/config=x", "/other", "y"});
  ASSERT_TRUE(cl.ParseArguments());
  // Names match regardless of case by default: "CONFIG" finds "config", and only its flag turns to
  // 1.
  EXPECT_EQ(cl.Param("CONFIG", "Path to settings file", "d"), "x");
  EXPECT_EQ(cl.Retrieved(clkParam), (std::vector<std::uint8_t>{1, 0}));
  EXPECT_NE(cl.Descriptions(clkParam).find("Path to settings file"), std::string::npos);
  EXPECT_EQ(cl.Param("missing", "", "fallback"), "fallback");
}

TEST(ExecutableCommandLineTest, CaseSensitiveNamesWhenAsked) {
  TExecutableCommandLine cl(Args{"/Config=x"});
  // Set before ParseArguments; from then on only the exact spelling matches.
  cl.CaseSensitiveNames = true;
  ASSERT_TRUE(cl.ParseArguments());
  EXPECT_EQ(cl.Param("config", "", "d"), "d");
  EXPECT_EQ(cl.Param("Config", "", "d"), "x");
}

TEST(ExecutableCommandLineTest, AmpersandDeclaresAOneLetterAlias) {
  TExecutableCommandLine cl(Args{"-p", "8080"});
  ASSERT_TRUE(cl.ParseArguments());
  // The leading '&' lets "-p" answer for "port", while the full "--port=81" still matches.
  EXPECT_EQ(cl.Param("&port", "", "80"), "8080");
  TExecutableCommandLine full(Args{"--port=81"});
  ASSERT_TRUE(full.ParseArguments());
  EXPECT_EQ(full.Param("&port", "", "80"), "81");
}

TEST(ExecutableCommandLineTest, RefusesEmptyPrefixes) {
  TExecutableCommandLine cl(Args{"/a=1"});
  // Either empty prefix makes ParseArguments fail, and nothing is parsed.
  EXPECT_FALSE(cl.ParseArguments("\r\n", "", "/"));
  EXPECT_FALSE(cl.ParseArguments("\r\n", "/", ""));
  EXPECT_TRUE(cl.Names().empty());
}

TEST(ExecutableCommandLineTest, HyphenCountIsThePrefixWhenNoSlash) {
  // With no slash, the run of hyphens is the prefix: "---deep" names "deep", while "-" and "--"
  // are all prefix and yield no option.
  TExecutableCommandLine cl(Args{"---deep=1", "-", "--"});
  ASSERT_TRUE(cl.ParseArguments());
  EXPECT_EQ(cl.Names(), Args{"deep"});
  EXPECT_TRUE(cl.Options().empty());
}

}  // namespace
}  // namespace norv
