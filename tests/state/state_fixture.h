// Test support for the state files: a supervisor whose state-file hooks are
// the real ones (its start and stop steps are still only counted), with
// definitions added by hand.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "supervisor/supervisor_fixture.h"

namespace norv::test {

class TStateSupervisor : public TTestSupervisor {
 public:
  using TTestSupervisor::TTestSupervisor;

  /// A definition owned by this supervisor, as GetServices would load it.
  TSubService& Add(std::string_view name, bool disabled = false, std::int32_t level = 10) {
    auto definition = CreateDefinition();
    definition->Owner = this;
    definition->Name = name;
    definition->Disabled = disabled;
    definition->Level = level;
    Definitions.Services.push_back(std::move(definition));
    return *Definitions.Services.back();
  }

  const std::string& StateFile() const { return SupervisorSettings().StateFile; }
  void Prepare() { TSupervisor::PrepareStateFile(); }
  void WriteFinalPage() {
    {
      std::lock_guard<std::mutex> g(StateLock());
      TSupervisor::WriteHtmlState();
    }
    FlushStateFiles();
  }
  /// The stop's last write, waited for.
  void WriteFinal() {
    {
      std::lock_guard<std::mutex> g(StateLock());
      TSupervisor::WriteFinalStateFiles();
    }
    FlushStateFiles();
  }
  /// Most tests read the files right after a change: each write is waited
  /// for unless this is cleared.
  bool FlushEachWrite = true;

 protected:
  void PrepareStateFile() override { TSupervisor::PrepareStateFile(); }
  void WriteStateFiles() override {
    ++StateWrites;
    TSupervisor::WriteStateFiles();
    if (FlushEachWrite) FlushStateFiles();
  }
};

/// Settings keys naming `stateFile` as the state file.
inline std::string StateFileKey(const std::string& stateFile) { return "\"StateFile\": " + JsonString(stateFile); }

}  // namespace norv::test
