// TSubServiceSet: the loaded definitions of one services folder, and
// GetServices which fills it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/stop_grace.h"
#include "supervisor/sub_service.h"

namespace norv {

class TSupervisor;

struct TSubServiceSet {
  /// Owned; after a complete load sorted by Level, then by upper-cased Name.
  std::vector<std::unique_ptr<TSubService>> Services;
  /// The distinct levels of Services, ascending.
  std::vector<std::int32_t> Levels;
  /// Some definition, disabled or not, has Watch actions.
  bool HasWatch = false;

  /// Destroys every definition (which ends their runners) and empties the set.
  void Clear();
};

/// The INI section a definition is read from when it is not JSON.
inline constexpr std::string_view DefinitionSection = "Main";

/// The file options of a definition, from those of the settings file: its
/// saving is never switched off, and it is written back in the form it was
/// read in, whatever the form of the settings file. One not read yet (a new
/// one) is written as JSON, or as INI when only INI is read.
TSettingsFileOptions DefinitionFileOptions(TSettingsFileOptions settingsOptions);

/// Fills `set` from the files `Folder` + "*" + `Ext` of the supervisor's
/// settings: visible files only, each read as a definition of the
/// supervisor's ServiceClass (INI section "Main" as a fallback), those of
/// Level 0 or less skipped with a debug line. Returns the number loaded.
/// Raises ESupervisor "GetServices: invalid % content" (file name) for a file
/// that cannot be read or has no Name, and "GetServices: duplicated % name in
/// % and %" for a Name already loaded; the definitions appended before stay
/// in the set, unsorted, and nothing else is kept.
std::int32_t GetServices(TSubServiceSet& set, TSupervisor& supervisor);

/// The level and grace period of each enabled definition of `set`, for
/// what its ordered stop may take (base/stop_grace.h).
std::vector<TLevelGrace> StopGraces(const TSubServiceSet& set);

/// The first definition whose Name equals `name` ignoring ASCII case; nullptr
/// for an empty name or none.
TSubService* FindService(const TSubServiceSet& set, std::string_view name);

}  // namespace norv
