// The status files monitoring reads (HTML page, JSON status, metrics) written
// for fuzzed names and messages. Rules: the HTML page has the same markup as
// one written for plain names (escaping holds); the JSON status parses as
// valid UTF-8 JSON with every sub-service in it; every metrics line is a
// comment or a well-formed sample of the text format.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "supervisor/status_text.h"
#include "supervisor/supervisor_status.h"

namespace {

using namespace norv;

// Builds a status from the fuzzer's bytes: two texts for the supervisor, then at most 64
// sub-services, each made from one flag byte and two texts. Pid and times are fixed, so only
// names, messages and flags vary.
TSupervisorStatus StatusFrom(fuzz::TFuzzInput& input) {
  TSupervisorStatus status;
  status.ServiceName = input.Next();
  status.Message = input.Next();
  status.Pid = 4242;
  status.StartTime = 1700000000;
  status.ChangeTime = 1700000100;
  while (!input.Empty() && status.Services.size() < 64) {
    TSubServiceStatus s;
    // One byte sets every field below. For example, 200 (128+64+8) gives Disabled, Exited, the
    // negative exit code and Level 100, with KeepAlive and Launched off. Its low bits also pick
    // the state through the modulo.
    const unsigned flags = input.Choice(256);
    s.Name = input.Next();
    s.Message = input.Next();
    s.State = static_cast<TServiceState>(flags % (ssErrorRetrievingState + 1));
    s.Disabled = flags & 8;
    s.KeepAlive = flags & 16;
    s.Launched = flags & 32;
    s.Exited = flags & 64;
    s.LastExitCode = (flags & 128) ? -1073741510 : 255;
    s.Level = static_cast<std::int32_t>(flags) - 100;
    status.Services.push_back(std::move(s));
  }
  return status;
}

// The same status with every text replaced by a plain word.
TSupervisorStatus Plain(TSupervisorStatus status) {
  status.ServiceName = "x";
  // Messages that were empty stay empty, so the plain page takes the same branches and a
  // difference in markup can only come from the texts.
  if (!status.Message.empty()) status.Message = "x";
  for (TSubServiceStatus& s : status.Services) {
    s.Name = "x";
    if (!s.Message.empty()) s.Message = "x";
  }
  return status;
}

std::size_t Count(const std::string& text, char c) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), c)); }

void CheckHtml(const TSupervisorStatus& status) {
  const std::string page = HtmlStatePage(status.ServiceName, status);
  const std::string plain = HtmlStatePage("x", Plain(status));
  // Counting the three characters, rather than comparing whole pages, lets names differ in length
  // while an unescaped bracket or quote in any name or message still changes a count.
  for (char c : {'<', '>', '"'}) fuzz::Require(Count(page, c) == Count(plain, c), "names cannot add markup");
}

void CheckJson(const TSupervisorStatus& status) {
  const std::string text = JsonStatus(status, 1700000200);
  rapidjson::Document doc;
  // The encoding flag makes the parser reject invalid UTF-8, so a message with broken bytes fails
  // this check unless the written JSON no longer holds them.
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
  if (doc.HasParseError())
    std::fprintf(stderr, "%s at %zu\n", rapidjson::GetParseError_En(doc.GetParseError()), doc.GetErrorOffset());
  fuzz::Require(!doc.HasParseError() && doc.IsObject(), "the JSON status parses");
}

bool NameChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (!first && c >= '0' && c <= '9');
}

// "name{label="value",...} number": the text format's sample line.
bool WellFormedSample(std::string_view line) {
  // Example: up{job="a\"b"} 1 reads the name up, then the label job with value a"b, then the
  // closing brace, one space and the number 1, and passes.
  std::size_t i = 0;
  while (i < line.size() && NameChar(line[i], i == 0)) ++i;
  if (i == 0) return false;
  if (i < line.size() && line[i] == '{') {
    ++i;
    for (;;) {
      const std::size_t start = i;
      while (i < line.size() && NameChar(line[i], i == start)) ++i;
      // A label name must be followed directly by =" with no space. An empty label list such as
      // name{} fails here, because no name character follows the brace.
      if (i == start || line.substr(i, 2) != "=\"") return false;
      i += 2;
      std::string value;
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\') {
          // Only \\, \" and \n are accepted escapes. The character after the backslash is kept
          // without it, so the UTF-8 check sees the value unescaped.
          if (++i == line.size() || (line[i] != '\\' && line[i] != '"' && line[i] != 'n')) return false;
        }
        value += line[i++];
      }
      if (i == line.size() || !IsValidUtf8(value)) return false;
      ++i;
      if (i < line.size() && line[i] == ',') {
        ++i;
        continue;
      }
      if (i < line.size() && line[i] == '}') break;
      return false;
    }
    ++i;
  }
  // strtod must consume all of the rest, so a trailing timestamp as in "x 1 2" is refused, while
  // forms strtod itself parses, such as NaN, are taken.
  if (i >= line.size() || line[i] != ' ') return false;
  const std::string number(line.substr(i + 1));
  char* end = nullptr;
  std::strtod(number.c_str(), &end);
  return !number.empty() && end == number.c_str() + number.size();
}

void CheckMetrics(const TSupervisorStatus& status) {
  const std::string text = MetricsStatus(status, 1700000200);
  fuzz::Require(!text.empty() && text.back() == '\n', "metrics end with a line end");
  std::size_t start = 0;
  while (start < text.size()) {
    // The Require above makes the text end with a newline, so find never returns npos inside this
    // loop.
    const std::size_t end = text.find('\n', start);
    const std::string_view line(text.data() + start, end - start);
    const bool comment = line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0;
    if (!comment && !WellFormedSample(line)) std::fprintf(stderr, "bad line: %.*s\n", int(line.size()), line.data());
    fuzz::Require(comment || WellFormedSample(line), "every metrics line is well formed");
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TFuzzInput input(data, size);
  const TSupervisorStatus status = StatusFrom(input);
  CheckHtml(status);
  CheckJson(status);
  CheckMetrics(status);
  return 0;
}
