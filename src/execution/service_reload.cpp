// Reloading the services folder while the supervisor runs. The plan is made
// first, from the files alone; applying it stops what goes or changes
// (descending levels), swaps the list, then starts what comes or changed
// (ascending levels, each level waited for as at start). Runs on the watchdog
// thread, so no watch and no other command runs meanwhile.
#include "execution/service_reload.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "base/exceptions.h"
#include "base/log.h"
#include "execution/exception_name.h"
#include "execution/level_start_stop.h"
#include "supervisor/definition_changes.h"
#include "supervisor/supervisor.h"

namespace norv {

namespace {

TReloadStep StepOf(const TSubService* running, const TSubService* fresh, bool changed) {
  const bool ranBefore = running && !running->Disabled;
  const bool runsAfter = fresh && !fresh->Disabled;
  if (ranBefore && runsAfter) return changed ? rsReplace : rsKeep;
  if (ranBefore) return rsStop;
  if (runsAfter) return rsStart;
  return running && fresh && !changed ? rsKeep : rsUpdate;
}

TReloadChange ChangeOf(TSubService* running, TSubService* fresh) {
  TReloadChange change;
  change.Name = running ? running->Name : fresh->Name;
  change.Running = running;
  change.Fresh = fresh;
  if (running && fresh) change.ChangedKeys = ChangedKeys(*running, *fresh);
  change.Step = StepOf(running, fresh, !change.ChangedKeys.empty());
  return change;
}

// Why the step was chosen, for the log line.
std::string ReasonOf(const TReloadChange& change) {
  if (!change.Fresh) return "removed";
  if (!change.Running) return change.Fresh->Disabled ? "added, disabled" : "added";
  std::string keys;
  for (std::string_view key : change.ChangedKeys) keys += (keys.empty() ? "" : ", ") + std::string(key);
  if (change.Step == rsStop) return "disabled";
  if (change.Step == rsStart) return "enabled";
  return keys + " changed";
}

// A replaced sub-service is both: stopped as it was, started as it is.
bool Stops(const TReloadChange& change) { return change.Step == rsStop || change.Step == rsReplace; }
bool Starts(const TReloadChange& change) { return change.Step == rsStart || change.Step == rsReplace; }

std::vector<std::int32_t> LevelsOf(const std::vector<TSubService*>& services) {
  std::vector<std::int32_t> levels;
  for (const TSubService* service : services) levels.push_back(service->Level);
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  return levels;
}

std::vector<TSubService*> OfLevel(const std::vector<TSubService*>& services, std::int32_t level) {
  std::vector<TSubService*> members;
  for (TSubService* service : services)
    if (service->Level == level) members.push_back(service);
  return members;
}

// Each by its own stop list and grace period, highest level first.
void StopChanged(TSupervisor& supervisor, const TReloadPlan& plan) {
  std::vector<TSubService*> stopping;
  for (const TReloadChange& change : plan.Changes)
    if (Stops(change)) stopping.push_back(change.Running);
  const std::vector<std::int32_t> levels = LevelsOf(stopping);
  for (auto level = levels.rbegin(); level != levels.rend(); ++level)
    StopLevel(supervisor, OfLevel(stopping, *level));
}

// The new list: the fresh definitions in load order, each kept one replaced
// by the running object itself. Returns the objects left out (the running
// ones gone or replaced, and the fresh twins of the kept ones), which the
// caller frees once no lock is held.
std::vector<std::unique_ptr<TSubService>> SwapDefinitions(TSupervisor& supervisor, TReloadPlan& plan) {
  std::vector<std::unique_ptr<TSubService>> left;
  supervisor.ReplaceDefinitions([&](TSubServiceSet& current) {
    TSubServiceSet next;
    next.Levels = plan.Fresh.Levels;
    next.HasWatch = plan.Fresh.HasWatch;
    for (std::unique_ptr<TSubService>& fresh : plan.Fresh.Services) {
      const TReloadChange* change = plan.Find(fresh->Name);
      auto kept = std::find_if(current.Services.begin(), current.Services.end(), [&](const auto& running) {
        return change && change->Step == rsKeep && running.get() == change->Running;
      });
      if (kept == current.Services.end()) {
        next.Services.push_back(std::move(fresh));
      } else {
        next.Services.push_back(std::move(*kept));
        left.push_back(std::move(fresh));  // its twin that was only read
      }
    }
    for (std::unique_ptr<TSubService>& running : current.Services)
      if (running) left.push_back(std::move(running));
    current = std::move(next);
  });
  return left;
}

// One start that failed: the sub-service's name (or "level #N" when the
// level's wait failed) and why.
struct TStartFailed {
  std::string Name;
  std::string Why;
};

// Lowest level first, each level in list order and waited for as at start.
// A start that fails is logged and the others go on; the failures are
// returned. An AbortStart (the supervisor stopping) ends it early. Runs after
// the swap, so the new definitions are in the list.
std::vector<TStartFailed> StartChanged(TSupervisor& supervisor, const TReloadPlan& plan) {
  std::vector<TSubService*> starting;
  for (const auto& service : supervisor.Definitions.Services) {
    const TReloadChange* change = plan.Find(service->Name);
    if (change && Starts(*change) && change->Fresh == service.get()) starting.push_back(service.get());
  }
  std::vector<TStartFailed> failures;
  auto failed = [&](const std::string& name, const std::exception& e) {
    TLog::Log(llWarning, "ReloadServices: start of % raised % [%]", name, ExceptionName(e), e.what());
    failures.push_back({name, e.what()});
  };
  for (std::int32_t level : LevelsOf(starting)) {
    try {
      if (!StartLevel(supervisor, level, OfLevel(starting, level),
                      [&](TSubService& service, const std::exception& e) { failed(service.Name, e); })) {
        TLog::Log(llDebug, "ReloadServices: stop requested during level #% start", level);
        break;
      }
    } catch (const std::exception& e) {
      failed(Fmt("level #%", level), e);
    }
  }
  supervisor.LevelRunners.clear();
  return failures;
}

TReloadPlan PlanOrReport(TSupervisor& supervisor) {
  try {
    return PlanReload(supervisor);
  } catch (const std::exception& e) {
    const std::string why = Fmt("% (services folder %)", e.what(), supervisor.SupervisorSettings().Folder);
    const std::string text = "ReloadServices: nothing changed: " + why;
    TLog::Log(llError, "%", text);
    supervisor.SetSupervisorMessage(text);
    throw EReloadFailed(text, "Reload failed, nothing changed: " + why);
  }
}

bool StartFailed(const TReloadChange& change, const std::vector<TStartFailed>& failures) {
  return Starts(change) && std::any_of(failures.begin(), failures.end(), [&](const TStartFailed& failed) {
           return SameText(failed.Name, change.Name);
         });
}

// "applied: <plan lines that went through>; failed: <name>: <why>, ...".
std::string PartlyAppliedText(const TReloadPlan& plan, const std::vector<TStartFailed>& failures) {
  std::string applied, failed;
  for (const TReloadChange& change : plan.Changes) {
    if (change.Step == rsKeep || StartFailed(change, failures)) continue;
    applied += Fmt(applied.empty() ? "% %" : ", % %", ReloadStepName(change.Step), change.Name);
  }
  for (const TStartFailed& failure : failures)
    failed += Fmt(failed.empty() ? "% (%)" : ", % (%)", failure.Name, failure.Why);
  return Fmt("applied: %; failed: %", applied.empty() ? "nothing" : applied, failed);
}

}  // namespace

std::string_view ReloadStepName(TReloadStep step) {
  switch (step) {
    case rsKeep: return "keep";
    case rsStop: return "stop";
    case rsStart: return "start";
    case rsReplace: return "replace";
    case rsUpdate: return "update";
  }
  return "?";
}

bool TReloadPlan::ChangesSomething() const {
  return std::any_of(Changes.begin(), Changes.end(), [](const TReloadChange& c) { return c.Step != rsKeep; });
}

const TReloadChange* TReloadPlan::Find(std::string_view name) const {
  for (const TReloadChange& change : Changes)
    if (SameText(change.Name, name)) return &change;
  return nullptr;
}

TReloadPlan PlanReload(TSupervisor& supervisor) {
  TReloadPlan plan;
  GetServices(plan.Fresh, supervisor);
  for (const auto& running : supervisor.Definitions.Services)
    plan.Changes.push_back(ChangeOf(running.get(), FindService(plan.Fresh, running->Name)));
  for (const auto& fresh : plan.Fresh.Services)
    if (!FindService(supervisor.Definitions, fresh->Name)) plan.Changes.push_back(ChangeOf(nullptr, fresh.get()));
  return plan;
}

std::vector<std::string> ReloadPlanLines(const TReloadPlan& plan) {
  std::vector<std::string> lines;
  for (const TReloadChange& change : plan.Changes)
    if (change.Step != rsKeep)
      lines.push_back(Fmt("% %: %", ReloadStepName(change.Step), change.Name, ReasonOf(change)));
  if (lines.empty()) lines.push_back("no change");
  return lines;
}

void TSupervisor::ReloadServices() {
  TLogScope scope("ReloadServices", this);
  TReloadPlan plan = PlanOrReport(*this);
  for (const std::string& line : ReloadPlanLines(plan)) TLog::Log(llInfo, "ReloadServices: %", line);
  SetSupervisorMessage("");
  if (!plan.ChangesSomething()) return;
  StopChanged(*this, plan);
  // Freed outside every lock: a definition's end may wait for its runner
  // link and for a notification it is sending.
  SwapDefinitions(*this, plan).clear();
  plan.Fresh.Services.clear();
  const std::vector<TStartFailed> failures = StartChanged(*this, plan);
  if (failures.empty()) return;
  const std::string outcome = PartlyAppliedText(plan, failures);
  throw EReloadFailed("ReloadServices: " + outcome, "Reload partly done: " + outcome);
}

}  // namespace norv
