#include "supervisor/service_set.h"

#include <algorithm>

#include "supervisor/supervisor.h"
#include "base/exceptions.h"
#include "platform/file_trust.h"
#include "platform/folder_list.h"
#include "platform/paths.h"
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

// The Level value the reader skipped for its type or range, or nullptr.
const TRejectedValue* RejectedLevel(const TSubService& definition) {
  for (const TRejectedValue& rejected : definition.LastLoad.Report.Rejected)
    if (SameText(rejected.Key, "Level")) return &rejected;
  return nullptr;
}

// Reads one file into a new definition; nullptr when it is to be skipped: not
// a regular file, or its Level keeps it out.
std::unique_ptr<TSubService> LoadDefinition(TSupervisor& supervisor, const std::string& fileName) {
  const TSupervisorSettings& settings = supervisor.SupervisorSettings();
  // Someone else who may write a definition could run anything with our rights.
  if (std::string refused = ConfigurationTrustProblem("Definition", settings.Folder + fileName); !refused.empty()) {
    supervisor.Warn("GetServices: " + refused);
    return nullptr;
  }
  std::unique_ptr<TSubService> definition = supervisor.CreateDefinition();
  definition->Owner = &supervisor;
  definition->SettingsOptions = DefinitionFileOptions(settings.SettingsOptions);
  bool loaded = definition->LoadSettingsFile(settings.Folder + fileName, std::string(DefinitionSection));
  // Named pipes and devices are no definitions; reading one could wait for ever.
  if (definition->LastLoad.File == TFileRead::NotRegular) {
    supervisor.Warn(Fmt("GetServices: % skipped: not a regular file", definition->FileName));
    return nullptr;
  }
  for (const std::string& problem : definition->LoadProblems({"Level"}))
    supervisor.Warn("GetServices: " + problem);
  if (!loaded || definition->Name.empty()) throw ESupervisor(Fmt("GetServices: invalid % content", fileName));
  if (const TRejectedValue* level = RejectedLevel(*definition)) {
    supervisor.Warn(Fmt("GetServices: % skipped: invalid Level % (a 32-bit whole number is expected)",
                        definition->FileName, level->Value));
    return nullptr;
  }
  if (definition->Level <= 0) {
    if (TLog::Enabled(llDebug))
      TLog::Add(llDebug, Fmt("GetServices: disabled % (Level=%)", fileName, definition->Level), &supervisor);
    return nullptr;
  }
  if (std::string problem = definition->StopKeysProblem(); !problem.empty())
    throw ESupervisor(Fmt("GetServices: %: %", definition->FileName, problem));
  return definition;
}

/// Says why a services folder gave nothing; loading goes on regardless.
void WarnNothingLoaded(TSupervisor& supervisor, const std::string& folder) {
  // An empty Folder is the current folder, which exists.
  std::string path = folder.empty() ? std::string(".") : folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
  std::string reason;
  if (FileExists(path))
    reason = ": it is a file, not a folder";
  else if (!DirectoryExists(path))
    reason = ": the folder does not exist";
  supervisor.Warn(Fmt("GetServices: no sub-service found in %%", folder, reason));
}

}  // namespace

TSettingsFileOptions DefinitionFileOptions(TSettingsFileOptions settingsOptions) {
  TSettingsFileOptions options = settingsOptions & ~(SfoBit(sfoSaveDisabled) | SfoBit(sfoWriteIni));
  if (options & SfoBit(sfoIniOnly)) options |= SfoBit(sfoWriteIni);
  return options;
}

void TSubServiceSet::Clear() {
  Services.clear();
  Levels.clear();
  HasWatch = false;
}

std::int32_t GetServices(TSubServiceSet& set, TSupervisor& supervisor) {
  set.Clear();
  const TSupervisorSettings& settings = supervisor.SupervisorSettings();
  // A missing folder, or a file in its place, gives nothing and is warned about below.
  if (DirectoryExists(settings.Folder))
    if (std::string refused = ConfigurationTrustProblem("Services folder", settings.Folder); !refused.empty())
      throw ESupervisor("GetServices: " + refused);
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
  if (set.Services.empty()) WarnNothingLoaded(supervisor, settings.Folder);
  return static_cast<std::int32_t>(set.Services.size());
}

std::vector<TLevelGrace> StopGraces(const TSubServiceSet& set) {
  std::vector<TLevelGrace> graces;
  for (const auto& definition : set.Services)
    if (!definition->Disabled) graces.push_back({definition->Level, definition->StopRunAbortTimeoutSec});
  return graces;
}

TSubService* FindService(const TSubServiceSet& set, std::string_view name) {
  if (name.empty()) return nullptr;
  for (const auto& definition : set.Services)
    if (SameText(definition->Name, name)) return definition.get();
  return nullptr;
}

}  // namespace norv
