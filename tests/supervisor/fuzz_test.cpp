// Seeded, bounded fuzzing of the expander and of the definition reader: every
// input either gives a result or an ESupervisor, never a crash or a hang.
// NORV_FUZZ_ITERATIONS scales the runs up for a longer session.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "supervisor_fixture.h"

namespace norv {
namespace {

using test::TTempFolder;
using test::TTestSupervisor;

// Uses the environment value when it is set, at least 1 even for zero, negative or non-numeric
// text (atoi gives 0 for those); otherwise the test's own count.
int Iterations(int normal) {
  const char* scale = std::getenv("NORV_FUZZ_ITERATIONS");
  return scale ? std::max(1, std::atoi(scale)) : normal;
}

// Known keys, NORV. values, unknown names, lone and doubled percent signs, quotes, separators, a
// multi-byte character and an invalid UTF-8 byte, so that random joins also form placeholders
// across token borders.
const char* const kTokens[] = {
    "%",      "%%",       "%Name%",     "%Description%", "%Notify%",  "%Run%",      "%Level%",   "%StartWorkDir%",
    "%RedirectLogFile%", "%NORV.base%", "%NORV.now%", "%NORV.Folder%", "%NORV.Smtp%", "%NORV.%", "%Temp%",
    "%spLog%", "%Nothing%", "%OS%",     "%Start%",    "Name",      "NORV.",     "a",         " ",
    "\"",     "\\",       "/",          "\xc3\xa9",   "\xff",      "%%%",
};

std::string RandomText(std::mt19937& rng, int maxTokens) {
  std::uniform_int_distribution<int> count(0, maxTokens);
  std::uniform_int_distribution<size_t> pick(0, std::size(kTokens) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text;
  // Up to maxTokens pieces; about one piece in eight is a random byte, possibly zero.
  for (int n = count(rng); n > 0; --n) {
    if (rng() % 8 == 0)
      text += static_cast<char>(byte(rng));
    else
      text += kTokens[pick(rng)];
  }
  return text;
}

// The expansion as a plain replace-in-place over the text, for definition
// keys only: the reference the streaming expander must agree with.
struct TReference {
  // Resolves each %name% from left to right against definition keys only and splices the expanded
  // value in place; the scan resumes after the inserted value, so inserted text is not scanned
  // again at this level.
  std::string Expand(const TSubService& d, std::string text, int depth) {
    size_t scan = 0;
    for (;;) {
      size_t open = text.find('%', scan);
      if (open == std::string::npos) return text;
      size_t close = text.find('%', open + 1);
      // A % with no closing partner ends the expansion, and the text is returned with that % kept.
      if (close == std::string::npos) return text;
      // Adjacent %% becomes one %, and the scan skips past it so it cannot pair with a later %.
      if (close == open + 1) {
        text.erase(open, 1);
        scan = open + 1;
        continue;
      }
      std::string name = text.substr(open + 1, close - open - 1);
      text.erase(open, close - open + 1);
      scan = open;
      std::string value;
      if (!d.GetPropertyText(name, value)) throw ESupervisor("Expand: unknown %" + name + "%");
      // The lookup comes before the depth check, so an unknown name deep in a chain is reported as
      // unknown, not as recursion.
      if (depth == ExpandMaxDepth) throw ESupervisor("Expand: infinite recursion within %" + name + "%");
      value = Expand(d, value, depth + 1);
      text.insert(scan, value);
      scan += value.size();
    }
  }
};

TEST(FuzzTest, ExpanderNeverCrashes) {
  TTempFolder work;
  TTestSupervisor sup(work);
  // A fixed seed makes every run reproducible.
  std::mt19937 rng(20240611);
  int n = Iterations(20000);
  for (int i = 0; i < n; ++i) {
    TSubService d;
    d.Name = RandomText(rng, 3);
    d.Description = RandomText(rng, 6);
    d.Notify = RandomText(rng, 6);
    d.Run = RandomText(rng, 4);
    d.StartWorkDir = RandomText(rng, 4);
    d.RedirectLogFile = RandomText(rng, 4);
    std::string text = RandomText(rng, 10);
    bool strip = rng() % 4 == 0;
    // About one case in eight expands with no definition.
    const TSubService* definition = rng() % 8 ? &d : nullptr;
    try {
      std::string result = sup.ExpandEntry(definition, text, strip);
      // Text with no % and no stripping must come back unchanged; otherwise only the absence of
      // crashes and the message prefix are checked.
      if (text.find('%') == std::string::npos && !strip) {
        ASSERT_EQ(result, text);
      }
    } catch (const ESupervisor& e) {
      ASSERT_EQ(std::string(e.what()).rfind("Expand: ", 0), 0u) << e.what();
    }
  }
}

TEST(FuzzTest, ExpanderAgreesWithReplaceInPlace) {
  // Only keys and tokens that the reference handles, so both expanders must give the same text or
  // the same error message.
  static const char* const keys[] = {"%Name%", "%Description%", "%Notify%", "%Level%", "%%", "%", "x", "%Nothing%"};
  auto text = [](std::mt19937& rng, int maxTokens) {
    std::string s;
    for (int k = static_cast<int>(rng() % (maxTokens + 1)); k > 0; --k) s += keys[rng() % std::size(keys)];
    return s;
  };
  TTempFolder work;
  TTestSupervisor sup(work);
  std::mt19937 rng(77);
  int n = Iterations(20000);
  for (int i = 0; i < n; ++i) {
    TSubService d;
    d.Name = text(rng, 2);
    d.Description = text(rng, 4);
    d.Notify = text(rng, 4);
    std::string input = text(rng, 8);
    std::string expected, actual;
    try {
      expected = TReference().Expand(d, input, 0);
    } catch (const ESupervisor& e) {
      // Errors become text prefixed "raised ", so an error and a result compare by one string
      // equality.
      expected = std::string("raised ") + e.what();
    }
    try {
      actual = sup.ExpandEntry(&d, input, false);
    } catch (const ESupervisor& e) {
      actual = std::string("raised ") + e.what();
    }
    ASSERT_EQ(actual, expected) << "input [" << input << "] Name [" << d.Name << "] Description ["
                                << d.Description << "] Notify [" << d.Notify << "]";
  }
}

std::string Mutate(std::mt19937& rng, std::string text) {
  static const char* const inserts[] = {"{", "}", "[", "]", "\"", ",", ":", "//", "/*", "*/", "\\u00e9",
                                        "\\uD800", "\\", "99999999999999999999", "-2147483649", "1e400", "null",
                                        "true", "\"Level\": 0", "\"Name\": \"\"", "[Main]\n", "Name=x\n", "\n"};
  // rng() % 2 is 0 or 1, and the loop runs down to k = 0, so one or two edits.
  for (int k = static_cast<int>(rng() % 2); k >= 0; --k) {
    // at may equal the size, so an insert appends and a truncation changes nothing.
    size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
    switch (rng() % 4) {
      case 0:
        text.insert(at, inserts[rng() % std::size(inserts)]);
        break;
      case 1:
        if (at < text.size()) text[at] = static_cast<char>(rng() & 0xFF);
        break;
      case 2:
        text.resize(at);
        break;
      default:
        if (at < text.size()) text.erase(at, 1 + rng() % 8);
        break;
    }
  }
  return text;
}

// A random JSON value: keys of the definition (and others), values of every
// JSON type, some of the wrong type for their key, nested a few levels.
std::string RandomJson(std::mt19937& rng, int depth, bool object = false) {
  static const char* const keys[] = {"Name", "Level", "Disabled", "OS", "Start", "StartOptions", "AbortExitCodes",
                                     "Watch", "Notify", "name", "LEVEL", "x", "", "Name\\u0000"};
  static const char* const scalars[] = {"\"web\"", "\"\"", "10", "-1", "0", "2147483647", "2147483648",
                                        "-2147483649", "1.5", "1e999", "true", "false", "null", "\"osLinux\"",
                                        "\"\\u00e9\\n\\\"\"", "\"*\"", "\"ReplaceEnv\"", "\"\\uDC00\""};
  // object forces an object at the top level; depth 0 allows only scalars, so nesting ends after
  // depth levels.
  switch (object ? 2 : depth <= 0 ? 0 : rng() % 3) {
    case 0:
      return scalars[rng() % std::size(scalars)];
    case 1: {
      std::string a = "[";
      // A comma follows every element but the last, since k counts down to 1.
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) a += RandomJson(rng, depth - 1) + (k > 1 ? "," : "");
      return a + "]";
    }
    default: {
      std::string o = "{";
      for (int k = static_cast<int>(rng() % 6); k > 0; --k)
        o += std::string("\"") + keys[rng() % std::size(keys)] + "\":" + RandomJson(rng, depth - 1) + (k > 1 ? "," : "");
      return o + "}";
    }
  }
}

TEST(FuzzTest, DefinitionReaderNeverCrashes) {
  const std::string seeds[] = {
      R"({ "Name": "web", "Level": 10, "Start": ["exec:a", "start"], "AbortExitCodes": [1, 2],
           "OS": "osLinux", "StartOptions": ["ReplaceEnv"], "Disabled": false, /* c */ "Notify": "x", })",
      "[Main]\r\nName=ini\r\nLevel=5\r\nStart=start\r\nOS=osWindows\r\n",
      R"({"Name":"a","Level":1,"Unknown":{"x":[{"y":null}]},"Watch":[],"Description":"\u00e9\"q"})",
  };
  std::mt19937 rng(4242);
  int n = Iterations(300);
  int loaded = 0, rejected = 0;
  for (int i = 0; i < n; ++i) {
    TTempFolder work;
    int files = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < files; ++f) {
      std::string seed = seeds[rng() % std::size(seeds)];
      std::string content;
      switch (rng() % 3) {
        case 0:
          content = Mutate(rng, seed);
          break;
        case 1:  // a valid name and level, then random members
          // The generated object's opening brace is dropped and its members join a valid Name and
          // Level; an empty object leaves a trailing comma before the brace.
          content = "{\"Name\":\"n" + std::to_string(f) + "\",\"Level\":1," + RandomJson(rng, 3, true).substr(1);
          break;
        default:
          content = Mutate(rng, RandomJson(rng, 3, true));
          break;
      }
      test::WriteDefinition(work, std::to_string(f) + ".service", content);
    }
    TTestSupervisor sup(work);
    TSubServiceSet set;
    try {
      // Each load either fills the set consistently or raises an error starting with "GetServices:
      // ": count equals size, levels ascend, and no name is empty.
      std::int32_t count = GetServices(set, sup);
      ASSERT_EQ(count, static_cast<std::int32_t>(set.Services.size()));
      for (size_t k = 1; k < set.Services.size(); ++k) ASSERT_LE(set.Services[k - 1]->Level, set.Services[k]->Level);
      for (const auto& d : set.Services) ASSERT_FALSE(d->Name.empty());
      loaded += count;
    } catch (const ESupervisor& e) {
      ASSERT_EQ(std::string(e.what()).rfind("GetServices: ", 0), 0u) << e.what();
      ++rejected;
    }
  }
  // Both ways through the reader were taken.
  EXPECT_GT(loaded, n / 10);
  // Both thresholds make sure the mix of inputs keeps exercising loading and rejection.
  EXPECT_GT(rejected, n / 10);
  std::printf("%d definitions loaded, %d folders rejected\n", loaded, rejected);
}

}  // namespace
}  // namespace norv
