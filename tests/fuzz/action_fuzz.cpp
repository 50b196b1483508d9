// The action parser: every text in every list. Rules: each kind kept is one
// its list allows; an integer read back prints as the digits it came from;
// the delimiter rewrites keep the text's length.
#include <string>

#include "execution/action_parser.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  fuzz::TFuzzInput input(data, size);
  const std::string_view action = input.Next();
  const std::string run(input.Next());
  for (TActionContext context : {acDoStart, acDoStop, acDoWatch}) {
    TParsedAction parsed = ParseAction(action, context);
    for (TActionKind kind : parsed.Kinds) {
      fuzz::Require(ActionKindAllowed(context, kind), "a kind kept is allowed in its list");
      TActionTarget target = PrepareTarget(kind, parsed.Parameter, run);
      fuzz::Require(!target.Target.empty() || run.empty() || !parsed.Parameter.empty(),
                    "an empty parameter falls back to the program");
    }
  }
  std::int32_t value = 0;
  if (ParseActionInteger(action, value)) {
    std::int32_t again = 1;
    fuzz::Require(ParseActionInteger(std::to_string(value), again) && again == value, "an integer reads back");
  }
  fuzz::Require(WithPlatformDelimiters(action).size() == action.size(), "delimiters keep the length");
  fuzz::Require(WithPlatformDelimitersInProgram(action).size() == action.size(), "delimiters keep the length");
  return 0;
}
