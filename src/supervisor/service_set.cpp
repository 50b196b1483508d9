#include "supervisor/service_set.h"

#include <algorithm>

#include "supervisor/supervisor.h"
#include "base/exceptions.h"
#include "platform/folder_list.h"
#include "base/log.h"

namespace norv {

namespace {

void AddLevel(std::vector<std::int32_t>& levels, std::int32_t level) {
  auto at = std::lower_bound(levels.begin(), levels.end(), level);
  if (at == levels.end() || *at != level) levels.insert(at, level);
}

bool DefinitionOrder(const std::unique_ptr<TSubService>& a, const std::unique_ptr<TSubService>& b) {
  if (a->Level != b->Level) return a->Level < b->Level;
  // std::string compares bytes as unsigned char: a prefix sorts first.
  return UpperCase(a->Name) < UpperCase(b->Name);
}

// Reads one file into a new definition; nullptr when its Level keeps it out.
std::unique_ptr<TSubService> LoadDefinition(TSupervisor& supervisor, const std::string& fileName) {
  const TSupervisorSettings& settings = supervisor.SupervisorSettings();
  std::unique_ptr<TSubService> definition = supervisor.CreateDefinition();
  definition->Owner = &supervisor;
  definition->SettingsOptions = settings.SettingsOptions & ~SfoBit(sfoSaveDisabled);
  if (!definition->LoadSettingsFile(settings.Folder + fileName, "Main") || definition->Name.empty())
    throw ESupervisor(Fmt("GetServices: invalid % content", fileName));
  if (definition->Level <= 0) {
    if (TLog::Enabled(llDebug))
      TLog::Add(llDebug, Fmt("GetServices: disabled % (Level=%)", fileName, definition->Level), &supervisor);
    return nullptr;
  }
  return definition;
}

}  // namespace

void TSubServiceSet::Clear() {
  Services.clear();
  Levels.clear();
  HasWatch = false;
}

std::int32_t GetServices(TSubServiceSet& set, TSupervisor& supervisor) {
  set.Clear();
  const TSupervisorSettings& settings = supervisor.SupervisorSettings();
  for (const TFolderEntry& entry : ListFolder(settings.Folder, "*" + settings.Ext)) {
    if (entry.Name.empty() || entry.Folder || entry.Hidden || entry.System) continue;
    std::unique_ptr<TSubService> definition = LoadDefinition(supervisor, entry.Name);
    if (!definition) continue;
    if (const TSubService* earlier = FindService(set, definition->Name))
      throw ESupervisor(Fmt("GetServices: duplicated % name in % and %", definition->Name, definition->FileName,
                            earlier->FileName));
    AddLevel(set.Levels, definition->Level);
    if (!definition->Watch.empty()) set.HasWatch = true;
    set.Services.push_back(std::move(definition));
  }
  std::sort(set.Services.begin(), set.Services.end(), DefinitionOrder);
  return static_cast<std::int32_t>(set.Services.size());
}

TSubService* FindService(const TSubServiceSet& set, std::string_view name) {
  if (name.empty()) return nullptr;
  for (const auto& definition : set.Services)
    if (SameText(definition->Name, name)) return definition.get();
  return nullptr;
}

}  // namespace norv
