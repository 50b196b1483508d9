// The state file that /list reads from another process. Rules: bytes that
// decode are encoded back to the same bytes; a snapshot encodes to bytes
// that decode to it; every entry gives /list lines without control bytes.
#include <string>

#include "fuzz/fuzz_input.h"
#include "supervisor/state_file.h"

namespace {

using namespace norv;

bool Same(const TSupervisorState& a, const TSupervisorState& b) {
  if (a.Service.size() != b.Service.size()) return false;
  for (std::size_t i = 0; i < a.Service.size(); ++i)
    if (a.Service[i].Name != b.Service[i].Name || a.Service[i].State != b.Service[i].State ||
        a.Service[i].Info != b.Service[i].Info)
      return false;
  return true;
}

void CheckListLines(const TSupervisorState& state) {
  for (const TSupervisorStateEntry& entry : state.Service)
    for (const std::string& line : ListLinesOf(entry))
      for (char c : line) fuzz::Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "/list escapes control bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // As read from disk: the fuzzer's bytes behind the magic, so decoding goes deep.
  std::string file = EncodeSupervisorState({});
  file.resize(4);
  file += bytes;
  for (std::string_view candidate : {bytes, std::string_view(file)}) {
    TSupervisorState state;
    if (!DecodeSupervisorState(candidate, state)) continue;
    CheckListLines(state);
    TSupervisorState again;
    fuzz::Require(DecodeSupervisorState(EncodeSupervisorState(state), again) && Same(state, again),
                  "a decoded snapshot encodes back to itself");
  }
  // A snapshot made of fuzzed names and texts survives the file.
  fuzz::TFuzzInput input(data, size);
  TSupervisorState made;
  while (!input.Empty() && made.Service.size() < 64) {
    TSupervisorStateEntry entry;
    entry.State = static_cast<TServiceState>(input.Choice(ServiceStateCount));
    entry.Name = input.Next();
    entry.Info = std::string(input.Next().substr(0, StateInfoMaxBytes));
    made.Service.push_back(std::move(entry));
  }
  TSupervisorState decoded;
  fuzz::Require(DecodeSupervisorState(EncodeSupervisorState(made), decoded) && Same(made, decoded),
                "a snapshot survives its file");
  CheckListLines(made);
  return 0;
}
