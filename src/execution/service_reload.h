// Reloading the services folder while the supervisor runs: the plan (what
// the files now say against what runs), and ReloadServices, which applies it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "supervisor/service_set.h"

namespace norv {

class TSupervisor;

/// What ReloadServices raises when it did not do all it planned: what() is
/// the log line's text, Reply what the administrator who sent "reload" is
/// told (what was applied, what failed, or that nothing changed).
class EReloadFailed : public ESupervisor {
 public:
  EReloadFailed(const std::string& logText, std::string reply) : ESupervisor(logText), Reply(std::move(reply)) {}
  std::string Reply;
};

/// What a reload does with one sub-service.
enum TReloadStep : std::uint8_t {
  rsKeep,     ///< every key equal: the running object and its program stay as they are
  rsStop,     ///< removed, below level 1 now, or disabled now: stopped, then dropped
  rsStart,    ///< added, or enabled now: started with the new definition
  rsReplace,  ///< enabled before and after, some key differs: stopped as it was, started as it is
  rsUpdate,   ///< disabled before and after (or gone, or new, while disabled): nothing runs, the list takes the new keys
};

/// "keep", "stop", "start", "replace", "update".
std::string_view ReloadStepName(TReloadStep step);

struct TReloadChange {
  TReloadStep Step = rsKeep;
  std::string Name;
  TSubService* Running = nullptr;  ///< in the supervisor's list; null when added
  TSubService* Fresh = nullptr;    ///< in the plan's Fresh set; null when gone from the files
  std::vector<std::string_view> ChangedKeys;  ///< of Running against Fresh when both exist
};

/// The plan of one reload, made before anything is done.
struct TReloadPlan {
  /// The definitions as the files now hold them, in load order; owned here
  /// until the reload moves them into the supervisor's list.
  TSubServiceSet Fresh;
  /// One per running definition in list order, then one per added one in
  /// load order.
  std::vector<TReloadChange> Changes;

  /// Some change is not rsKeep.
  bool ChangesSomething() const;
  /// The change of `name` (ASCII case ignored), or nullptr.
  const TReloadChange* Find(std::string_view name) const;
};

/// Reads every definition of the supervisor's services folder exactly as at
/// loading (GetServices: raises its errors for an invalid or duplicated
/// definition) and compares them, key by key, with the running list matched
/// by Name. Changes nothing in the running supervisor.
TReloadPlan PlanReload(TSupervisor& supervisor);

/// One log text per change ("replace web: Run, Watch changed"); only
/// "no change" when nothing changes.
std::vector<std::string> ReloadPlanLines(const TReloadPlan& plan);

}  // namespace norv
