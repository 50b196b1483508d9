// The INI form of a definition on its own. Rule: what was read and can be
// written on INI lines reads back to the same values.
#include <string>

#include "daemon/ini_settings.h"
#include "fuzz/fuzz_input.h"
#include "supervisor/service_set.h"
#include "supervisor/sub_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norv;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TSubService first;
  std::vector<TRejectedValue> rejected;
  if (!ReadIniSettings(first, text, DefinitionSection, &rejected)) return 0;
  if (!IniUnwritableProperty(first).empty()) return 0;
  const std::string written = WriteIniSettings(first, DefinitionSection);
  TSubService second;
  fuzz::Require(ReadIniSettings(second, written, DefinitionSection), "written INI has its section");
  fuzz::Require(WriteIniSettings(second, DefinitionSection) == written, "written INI reads back the same");
  return 0;
}
