// The settings and definition files as the supervisor reads them (JSON, then
// INI as a fallback, with the key table applied). Rule: a file that was read,
// changed the way /enable and /disable change it and written back, reads back
// to the same text and the same values.
#include <memory>
#include <string>
#include <type_traits>

#include "daemon/ini_settings.h"
#include "fuzz/fuzz_input.h"
#include "supervisor/service_set.h"
#include "supervisor/sub_service.h"
#include "supervisor/supervisor_settings.h"

namespace {

using namespace norv;

template <typename T>
void Check(std::string_view text, bool toggleDisabled) {
  T first;
  first.SectionName = std::string(DefinitionSection);
  TSettingsLoad load;
  if (!first.ParseText(text, std::string(DefinitionSection), &load)) return;
  first.LastLoad = load;
  first.LastLoad.File = TFileRead::Read;
  first.LoadProblems();  // every problem must be sayable, whatever the text held
  if constexpr (std::is_same_v<T, TSubService>) {
    if (toggleDisabled) first.Disabled = !first.Disabled;
  }
  const bool ini = first.SettingsOptions & SfoBit(sfoWriteIni);
  if (ini && !IniUnwritableProperty(first).empty()) return;  // refused by the writer, nothing written
  const std::string written = ini ? first.ToIniText() : first.ToJsonText();
  T second;
  fuzz::Require(second.ParseText(written, std::string(DefinitionSection)), "a written file reads back");
  const std::string again = ini ? second.ToIniText() : second.ToJsonText();
  fuzz::Require(again == written, "a written file reads back to the same values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > norv::SettingsFileMaxBytes) return 0;
  norv::fuzz::TFuzzInput input(data, size);
  const unsigned choice = input.Choice(4);
  const std::string_view text = input.Rest();
  if (choice & 2)
    Check<norv::TSupervisorSettings>(text, false);
  else
    Check<norv::TSubService>(text, choice & 1);
  return 0;
}
