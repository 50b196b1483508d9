// Placeholder expansion in a definition whose values are fuzzed too. Rules:
// an expansion either gives a text within the length limit or raises the
// supervisor's own error; a text without '%' is left as it is.
#include <memory>
#include <string>

#include "base/exceptions.h"
#include "fuzz/fuzz_input.h"
#include "supervisor/supervisor_fixture.h"

namespace {

using namespace norv;

test::TTestSupervisor& Supervisor() {
  static test::TTempFolder work;
  static test::TTestSupervisor supervisor(work, "\"ServiceName\": \"fuzz\"");
  return supervisor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::TFuzzInput input(data, size);
  TSubService d;
  d.Name = input.Next();
  d.Description = input.Next();
  d.Run = input.Next();
  d.StartWorkDir = input.Next();
  d.RedirectLogFile = input.Next();
  d.Level = static_cast<std::int32_t>(input.Choice(200));
  const std::string_view text = input.Rest();
  for (const TSubService* definition : {static_cast<const TSubService*>(&d), static_cast<const TSubService*>(nullptr)}) {
    for (bool stripQuotes : {false, true}) {
      try {
        const std::string result = Supervisor().ExpandEntry(definition, text, stripQuotes);
        // Placeholder values are counted against the limit; the literal text around them is the caller's.
        fuzz::Require(result.size() <= ExpandMaxLength + text.size(), "expansion keeps its limit");
        if (text.find('%') == std::string_view::npos && !stripQuotes)
          fuzz::Require(result == text, "a text without placeholders is kept");
      } catch (const ESupervisor&) {
        // The limit errors and unknown names: the supervisor's own, expected.
      }
    }
  }
  return 0;
}
