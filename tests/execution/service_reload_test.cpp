// Reloading the services folder of a running supervisor: the plan made from
// the files, and what applying it does to real programs (norvchild).
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "base/utf8_path.h"
#include "common/log_capture.h"
#include "execution/service_reload.h"
#include "execution_fixture.h"
#include "platform/paths.h"
#include "supervisor/supervisor_status.h"

namespace norv {
namespace {

using test::Child;
using test::Definition;
using test::JsonString;
using test::TLogCapture;
using test::TTempFolder;
using test::TTestSupervisor;
using test::WaitUntil;
using test::WriteDefinition;

// Builds the JSON member text `"Run": <quoted command>` for the test child program, so a
// definition can be assembled by joining strings. For example, RunKey("tick 50 0") + ",
// \"StopRunAbortTimeoutSec\": 1" gives two members.
std::string RunKey(const std::string& args) { return "\"Run\": " + JsonString(Child(args)); }

// Uses the error_code overload, so a missing or unreadable file reads as size 0 instead of
// throwing. Callers poll it in WaitUntil before the child has created its output.
std::uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(Utf8ToPath(path), ec);
  return ec ? 0 : size;
}

// A definition that is already absent is no error, because the error_code overload turns it into a
// no-op. This lets the plan cases remove "s.service" whether or not it was ever written.
void RemoveDefinition(const TTempFolder& work, const std::string& fileName) {
  std::error_code ec;
  std::filesystem::remove(Utf8ToPath(TTestSupervisor::DefsFolder(work) + fileName), ec);
}

/// A supervisor with its real state files (work/test-state and its status
/// files) and a history of the state changes by name, in order. Without a
/// watchdog, unless asked: a test calls ReloadServices in its place.
class TReloadSupervisor : public TSupervisor {
 public:
  // Builds the settings from NoJob. When `watchdog` is false it adds an empty CommandFile, and it
  // appends `extraKeys` after a comma only when they are given. For example, with
  // `"StartTimeoutSec": 60` and no watchdog the text is NoJob + `, "CommandFile": ""` + `,
  // "StartTimeoutSec": 60`.
  explicit TReloadSupervisor(const TTempFolder& work, std::string_view extraKeys = {}, bool watchdog = false)
      : TSupervisor(nullptr, "test",
                    TTestSupervisor::Prepare(work, std::string(test::TExecSupervisor::NoJob) +
                                                       (watchdog ? "" : R"(, "CommandFile": "")") +
                                                       (extraKeys.empty() ? "" : ", ") + std::string(extraKeys)),
                    TTestSupervisor::SettingsFolder(work), work.Path(), ".settings", "test",
                    SfoBit(sfoSaveDisabled)) {}
  // Stop comes before EndRunners: Stop works through the levels, and EndRunners then ends any
  // runner a stop list left alive, before the test's folders are removed.
  ~TReloadSupervisor() override {
    Stop();
    EndRunners();
  }

  // Looks in the live Definitions list. A reload that replaces or removes a definition gives a
  // different pointer or null, which is what the tests compare against.
  TSubService* Find(const std::string& name) { return FindService(Definitions, name); }
  // Holds StateLock for both the lookup and the read, so a reload swapping the list cannot free
  // the definition in between. Returns 0 both for an absent definition and for one with no program
  // running.
  std::uint32_t Pid(const std::string& name) {
    std::lock_guard<std::mutex> g(StateLock());
    TSubService* service = Find(name);
    return service ? service->RunningPid : 0;
  }
  /// The status file of that extension, once the writes posted so far are done.
  std::string StatusFile(std::string_view extension) {
    // Flushes first, so the file read afterwards holds every state write posted before the call.
    FlushStateFiles();
    return SupervisorSettings().StateFile + std::string(extension);
  }
  /// "name state message" of every change so far.
  std::vector<std::string> History() {
    // Returns a copy taken under StateLock, so the caller can walk it while WriteStateFiles goes
    // on appending.
    std::lock_guard<std::mutex> g(StateLock());
    return History_;
  }
  /// Index of the first change of `name` into `state`; -1 when none.
  int IndexOf(const std::string& name, TServiceState state, std::size_t from = 0) {
    // Entries start with "name state", so a prefix match at position 0 picks the change. Because
    // the prefix carries the space after the name, "web" does not match "webx". `from` lets a test
    // skip the changes made before a reload.
    const std::vector<std::string> history = History();
    const std::string prefix = name + " " + StateText(state);
    for (std::size_t i = from; i < history.size(); ++i)
      if (history[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }

 protected:
  // Records each definition's "name state message" only when it differs from the last line seen
  // for that name. History therefore holds changes, not every write of the state files.
  void WriteStateFiles() override {
    TSupervisor::WriteStateFiles();
    // Walks the list current at each write, so definitions added by a reload appear from their
    // first write on, and removed ones stop appearing.
    for (const auto& definition : Definitions.Services) {
      std::string now = definition->Name + " " + StateText(definition->State) + " " + definition->StateMessage;
      // Last_ is keyed by name, so a replacement definition of the same name is compared with the
      // line of the one it replaced.
      std::string& last = Last_[definition->Name];
      if (last == now) continue;
      last = now;
      History_.push_back(now);
    }
  }

 private:
  std::vector<std::string> History_;
  std::map<std::string, std::string> Last_;
};

// Requires both the Running state and a non-zero PID, so a definition marked running before its
// program is known does not count.
bool Running(TReloadSupervisor& sup, const std::string& name) {
  TSubService* service = sup.Find(name);
  return service && service->State == ssRunning && sup.Pid(name) != 0;
}

/// The text ReloadServices raised as ESupervisor; "" when it raised nothing.
std::string ReloadError(TSupervisor& sup) {
  // Only ESupervisor is caught; any other exception escapes and fails the test.
  try {
    sup.ReloadServices();
  } catch (const ESupervisor& e) {
    return e.what();
  }
  return {};
}

// Parse errors are not checked here: a broken or empty file gives a document that is not an
// object, which callers test with IsObject.
rapidjson::Document ReadJson(const std::string& path) {
  rapidjson::Document doc;
  doc.Parse(test::ReadFile(path).c_str());
  return doc;
}

std::string JsonMessage(TReloadSupervisor& sup) {
  rapidjson::Document doc = ReadJson(sup.StatusFile(".json"));
  // Returns a text no real message would match, so a missing member fails the comparison instead
  // of crashing on GetString.
  if (!doc.IsObject() || !doc.HasMember("message")) return "<no message member>";
  return doc["message"].GetString();
}

// ---------------------------------------------------------------------------
// The plan

struct TPlanCase {
  // Passed to SCOPED_TRACE, so a failure names its case.
  const char* Label;
  std::string Before;  ///< s.service before the reload; "" when absent
  std::string After;   ///< s.service at the reload; "" when absent
  TReloadStep Step;
  // Compared as a whole vector, so order matters. For example, the case with several keys expects
  // OS, StartOptions, AbortExitCodes, Watch, WatchDelaySec in that order, not sorted.
  std::vector<std::string_view> Keys;  ///< ChangedKeys expected
  std::string Line;                     ///< the plan's log text for s; "" when kept
};

TEST(ReloadPlanTest, EachChangeOfADefinitionGetsItsStep) {
  const std::string base = Definition("s", 1, R"("Run": "prog a")");
  // "same values, other text" adds a comment, reorders the keys, adds a trailing comma and spells
  // out RetryStableSec 60, the default, and still expects rsKeep. "level 0 now" counts as removed.
  // A definition disabled both before and after gets rsUpdate, never a start.
  const TPlanCase cases[] = {
      {"unchanged", base, base, rsKeep, {}, ""},
      {"same values, other text", base,
       "// edited\n{ \"Level\": 1, \"Run\": \"prog a\", \"RetryStableSec\": 60, \"Name\": \"s\", }", rsKeep, {}, ""},
      {"file removed", base, "", rsStop, {}, "stop s: removed"},
      {"level 0 now", base, Definition("s", 0, R"("Run": "prog a")"), rsStop, {}, "stop s: removed"},
      {"disabled now", base, Definition("s", 1, R"("Run": "prog a", "Disabled": true)"), rsStop, {"Disabled"},
       "stop s: disabled"},
      {"added", "", base, rsStart, {}, "start s: added"},
      {"added disabled", "", Definition("s", 1, R"("Disabled": true)"), rsUpdate, {}, "update s: added, disabled"},
      {"enabled now", Definition("s", 1, R"("Run": "prog a", "Disabled": true)"), base, rsStart, {"Disabled"},
       "start s: enabled"},
      {"Run changed", base, Definition("s", 1, R"("Run": "prog b")"), rsReplace, {"Run"}, "replace s: Run changed"},
      {"level changed", base, Definition("s", 2, R"("Run": "prog a")"), rsReplace, {"Level"},
       "replace s: Level changed"},
      {"name case changed", base, Definition("S", 1, R"("Run": "prog a")"), rsReplace, {"Name"},
       "replace s: Name changed"},
      {"list, set, enum and number keys", base,
       Definition("s", 1,
                  R"("Run": "prog a", "Watch": ["http://x/"], "StartOptions": ["soReplaceEnv"], "OS": "osLinux",)"
                  R"( "AbortExitCodes": [3], "WatchDelaySec": 5)"),
       rsReplace, {"OS", "StartOptions", "AbortExitCodes", "Watch", "WatchDelaySec"},
       "replace s: OS, StartOptions, AbortExitCodes, Watch, WatchDelaySec changed"},
      {"only the order of a list changed", Definition("s", 1, R"("Run": "p", "StartEnv": ["A=1", "B=2"])"),
       Definition("s", 1, R"("Run": "p", "StartEnv": ["B=2", "A=1"])"), rsReplace, {"StartEnv"},
       "replace s: StartEnv changed"},
      {"disabled before and after, changed", Definition("s", 1, R"("Run": "a", "Disabled": true)"),
       Definition("s", 1, R"("Run": "b", "Disabled": true)"), rsUpdate, {"Run"}, "update s: Run changed"},
      {"disabled before and after, same", Definition("s", 1, R"("Disabled": true)"),
       Definition("s", 1, R"("Disabled": true)"), rsKeep, {}, ""},
      {"disabled one removed", Definition("s", 1, R"("Disabled": true)"), "", rsUpdate, {}, "update s: removed"},
  };
  // Each case gets a fresh folder with the unrelated "other" beside s, so the plan must also
  // report that definition as kept.
  for (const TPlanCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TTempFolder work;
    WriteDefinition(work, "other.service", Definition("other", 1, R"("Run": "prog o")"));
    if (!c.Before.empty()) WriteDefinition(work, "s.service", c.Before);
    TReloadSupervisor sup(work);
    // Loads the current files as the running list without starting anything, so Running in the
    // plan points at these objects.
    GetServices(sup.Definitions, sup);
    TSubService* running = sup.Find("s");
    TSubService* other = sup.Find("other");
    if (c.After.empty())
      RemoveDefinition(work, "s.service");
    else
      WriteDefinition(work, "s.service", c.After);

    const TReloadPlan plan = PlanReload(sup);
    const TReloadChange* change = plan.Find("s");
    ASSERT_NE(change, nullptr);
    // Compares the step names rather than the enum values, so a failure prints readable text.
    EXPECT_EQ(ReloadStepName(change->Step), ReloadStepName(c.Step));
    EXPECT_EQ(change->ChangedKeys, c.Keys);
    EXPECT_EQ(change->Running, running);
    // Fresh must be the very object held in plan.Fresh, not a copy.
    EXPECT_EQ(change->Fresh, FindService(plan.Fresh, "s"));
    // The unrelated definition is kept, as the very object that runs.
    ASSERT_NE(plan.Find("other"), nullptr);
    EXPECT_EQ(plan.Find("other")->Step, rsKeep);
    EXPECT_EQ(plan.Find("other")->Running, other);
    EXPECT_EQ(plan.Changes.size(), 2u);
    // Only the kept case leaves ChangesSomething false, since "other" is always kept.
    EXPECT_EQ(plan.ChangesSomething(), c.Step != rsKeep);
    const std::vector<std::string> lines = ReloadPlanLines(plan);
    EXPECT_EQ(lines, std::vector<std::string>{c.Line.empty() ? "no change" : c.Line});
    // Planning changes nothing: the running list is as it was.
    EXPECT_EQ(sup.Find("s"), running);
    // One definition when s had no file before the reload, two when it had.
    EXPECT_EQ(sup.Definitions.Services.size(), running ? 2u : 1u);
  }
}

// "twin" declares Name "A" beside "a", so names clash regardless of case. Each message must
// contain the offending file's name.
TEST(ReloadPlanTest, InvalidOrDuplicatedDefinitionRaisesNamingTheFile) {
  struct TCase {
    const char* Label;
    const char* File;
    std::string Content;
    const char* Expected;
  } const cases[] = {
      {"broken JSON", "broken.service", "{ \"Name\": ", "broken.service"},
      {"no Name", "nameless.service", Definition("", 1), "nameless.service"},
      {"duplicated Name", "twin.service", Definition("A", 1), "twin.service"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TTempFolder work;
    WriteDefinition(work, "a.service", Definition("a", 1));
    TReloadSupervisor sup(work);
    GetServices(sup.Definitions, sup);
    WriteDefinition(work, c.File, c.Content);
    try {
      PlanReload(sup);
      ADD_FAILURE() << "no exception";
    } catch (const ESupervisor& e) {
      EXPECT_NE(std::string(e.what()).find(c.Expected), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------
// Applying it to running programs

TEST(ServiceReloadTest, EditedFolderStopsStartsAndReplacesOnlyWhatChanged) {
  TTempFolder work;
  const std::string keepOutput = work.Path() + "keep.out";
  // The tick child keeps writing to keep.out, whose growth later proves it ran on undisturbed. A 1
  // s StopRunAbortTimeoutSec keeps the final stop short.
  const std::string keepDef =
      Definition("keep", 1, RunKey("tick 50 0") + ", \"StopRunAbortTimeoutSec\": 1, \"RedirectLogFile\": " +
                                JsonString(keepOutput));
  WriteDefinition(work, "keep.service", keepDef);
  WriteDefinition(work, "gone.service", Definition("gone", 2, RunKey("polite 0 60000")));
  WriteDefinition(work, "web.service", Definition("web", 1, RunKey("polite 0 60000")));
  WriteDefinition(work, "off.service", Definition("off", 1, RunKey("polite 0 60000")));
  TReloadSupervisor sup(work, R"("StartTimeoutSec": 60)");
  sup.Start();
  // All four must be running before the edit, so each later step acts on a live program.
  for (const char* name : {"keep", "gone", "web", "off"}) ASSERT_TRUE(WaitUntil([&] { return Running(sup, name); }, 30)) << name;
  TSubService* keep = sup.Find("keep");
  TSubService* oldWeb = sup.Find("web");
  const std::uint32_t keepPid = sup.Pid("keep");
  const std::uint32_t webPid = sup.Pid("web");
  // Recorded to show that the reload neither relaunched keep nor reset its count.
  const std::uint32_t keepLaunches = keep->Launches;
  // Waits for the first output, so the later growth check compares against a real size.
  ASSERT_TRUE(WaitUntil([&] { return FileSize(keepOutput) > 0; }, 10));

  // Four edits at once: gone removed, web changed in Run and Level, off disabled, new added; keep
  // is untouched.
  RemoveDefinition(work, "gone.service");
  WriteDefinition(work, "web.service", Definition("web", 2, RunKey("polite 0 50000")));
  WriteDefinition(work, "off.service", Definition("off", 1, RunKey("polite 0 60000") + ", \"Disabled\": true"));
  WriteDefinition(work, "new.service", Definition("new", 1, RunKey("polite 0 60000")));
  // Changes before this index belong to the first start and are skipped by the ordering checks.
  const std::size_t before = sup.History().size();
  TLogCapture log(LogBit(llInfo) | LogBit(llError));
  ASSERT_NO_THROW(sup.ReloadServices());

  // The plan is logged, one line per change.
  for (const char* line : {"ReloadServices: stop gone: removed", "ReloadServices: replace web: Run, Level changed",
                           "ReloadServices: stop off: disabled", "ReloadServices: start new: added"})
    EXPECT_TRUE(log.Has(line)) << line << "\n" << log.All();
  EXPECT_FALSE(log.Has("keep")) << log.All();

  // Stops first, highest level first; then starts, lowest level first.
  const int goneDown = sup.IndexOf("gone", ssStopped, before);
  const int offStopping = sup.IndexOf("off", ssStopping, before);
  const int webDown = sup.IndexOf("web", ssStopped, before);
  const int newStarting = sup.IndexOf("new", ssStarting, before);
  const int webStarting = sup.IndexOf("web", ssStarting, before);
  ASSERT_GE(goneDown, 0);
  ASSERT_GE(offStopping, 0);
  ASSERT_GE(webDown, 0);
  ASSERT_GE(newStarting, 0);
  ASSERT_GE(webStarting, 0);
  EXPECT_LT(goneDown, offStopping);
  EXPECT_LT(std::max(webDown, offStopping), newStarting);
  EXPECT_LT(newStarting, webStarting);

  // The untouched one: same object, same program, same counters, its output
  // file still growing.
  EXPECT_EQ(sup.Find("keep"), keep);
  EXPECT_EQ(sup.Pid("keep"), keepPid);
  EXPECT_EQ(keep->Launches, keepLaunches);
  EXPECT_EQ(keep->State, ssRunning);
  EXPECT_EQ(sup.IndexOf("keep", ssStopping, before), -1);
  const std::uint64_t size = FileSize(keepOutput);
  EXPECT_TRUE(WaitUntil([&] { return FileSize(keepOutput) > size; }, 10));

  // The changed one runs its new definition in a new program; the added one
  // runs; the removed one is gone; the disabled one is listed, stopped.
  TSubService* web = sup.Find("web");
  ASSERT_NE(web, nullptr);
  EXPECT_NE(web, oldWeb);
  EXPECT_EQ(web->Level, 2);
  EXPECT_TRUE(WaitUntil([&] { return Running(sup, "web") && Running(sup, "new"); }, 30));
  EXPECT_NE(sup.Pid("web"), webPid);
  EXPECT_EQ(sup.Find("gone"), nullptr);
  ASSERT_NE(sup.Find("off"), nullptr);
  EXPECT_TRUE(sup.Find("off")->Disabled);
  // Level 2 remains because web moved there, even though gone, its only former member, was
  // removed.
  EXPECT_EQ(sup.Definitions.Levels, (std::vector<std::int32_t>{1, 2}));

  // The state files follow: the snapshot lists the enabled ones, the JSON
  // status every loaded one, with the kept program's PID unchanged.
  TSupervisorState state;
  sup.FlushStateFiles();
  ASSERT_TRUE(sup.ReadStateFile(state));
  std::vector<std::string> names;
  for (const TSupervisorStateEntry& entry : state.Service) names.push_back(entry.Name);
  // off is left out of the snapshot as disabled, and gone as removed.
  EXPECT_EQ(names, (std::vector<std::string>{"keep", "new", "web"}));
  rapidjson::Document doc = ReadJson(sup.StatusFile(".json"));
  ASSERT_TRUE(doc.IsObject());
  std::map<std::string, const rapidjson::Value*> byName;
  for (const auto& s : doc["subServices"].GetArray()) byName[s["name"].GetString()] = &s;
  EXPECT_EQ(byName.size(), 4u);
  EXPECT_EQ(byName.count("gone"), 0u);
  ASSERT_EQ(byName.count("keep"), 1u);
  EXPECT_EQ((*byName["keep"])["pid"].GetUint(), keepPid);
  // Restarts are launches past the first: one launch gives 0.
  EXPECT_EQ((*byName["keep"])["restarts"].GetUint(), keepLaunches - 1);
  ASSERT_EQ(byName.count("off"), 1u);
  EXPECT_TRUE((*byName["off"])["disabled"].GetBool());
  // An empty message shows that the reload left no problem behind.
  EXPECT_STREQ(doc["message"].GetString(), "");

  // A second reload of the same folder changes nothing at all.
  const std::size_t settled = sup.History().size();
  ASSERT_NO_THROW(sup.ReloadServices());
  EXPECT_TRUE(log.Has("ReloadServices: no change")) << log.All();
  EXPECT_EQ(sup.Find("web"), web);
  EXPECT_EQ(sup.Pid("keep"), keepPid);
  const std::vector<std::string> history = sup.History();
  for (std::size_t i = settled; i < history.size(); ++i) ADD_FAILURE() << "unexpected change " << history[i];

  sup.Stop();
  EXPECT_EQ(sup.Find("keep")->State, ssStopped);
  EXPECT_EQ(sup.Find("web")->State, ssStopped);
}

TEST(ServiceReloadTest, BrokenFileChangesNothingAndShowsTheMessageUntilAGoodReload) {
  TTempFolder work;
  WriteDefinition(work, "a.service", Definition("a", 1, RunKey("polite 0 60000")));
  TReloadSupervisor sup(work, R"("StartTimeoutSec": 60)");
  sup.Start();
  ASSERT_TRUE(WaitUntil([&] { return Running(sup, "a"); }, 30));
  TSubService* a = sup.Find("a");
  const std::uint32_t pid = sup.Pid("a");

  // A change that would replace a, and a file that cannot be read.
  WriteDefinition(work, "a.service", Definition("a", 1, RunKey("polite 0 50000")));
  WriteDefinition(work, "b.service", Definition("b", 1, RunKey("polite 0 60000")));
  // Truncated JSON, which cannot be parsed.
  WriteDefinition(work, "broken.service", "{ \"Name\": \"c\", ");
  TLogCapture log(LogBit(llInfo) | LogBit(llError));
  const std::string error = ReloadError(sup);
  EXPECT_NE(error.find("broken.service"), std::string::npos) << error;
  // The error must name the broken file and say that nothing was applied. Only this error is
  // logged; the change to a is not planned in the log.
  EXPECT_NE(error.find("nothing changed"), std::string::npos) << error;
  EXPECT_TRUE(log.Has(error)) << log.All();
  EXPECT_FALSE(log.Has("replace a")) << log.All();

  // Same object, same program and no b: the whole reload was dropped, not just the broken file.
  EXPECT_EQ(sup.Find("a"), a);
  EXPECT_EQ(sup.Pid("a"), pid);
  EXPECT_EQ(sup.Find("b"), nullptr);
  EXPECT_EQ(sup.Definitions.Services.size(), 1u);
  // The same text reaches all three status files: JSON, escaped HTML, and a problem metric in the
  // Prometheus file.
  EXPECT_EQ(JsonMessage(sup), error);
  EXPECT_NE(test::ReadFile(sup.StatusFile(".html")).find("Message : " + EscapeHtml(error)), std::string::npos);
  EXPECT_NE(test::ReadFile(sup.StatusFile(".prom")).find("norvsvc_supervisor_problem{supervisor=\"" +
                                                         sup.Settings().ServiceName + "\",message="),
            std::string::npos);

  // Mended: the next reload applies the changes and clears the message.
  RemoveDefinition(work, "broken.service");
  ASSERT_NO_THROW(sup.ReloadServices());
  EXPECT_TRUE(WaitUntil([&] { return Running(sup, "a") && Running(sup, "b"); }, 30));
  EXPECT_NE(sup.Pid("a"), pid);
  EXPECT_EQ(JsonMessage(sup), "");
  EXPECT_EQ(test::ReadFile(sup.StatusFile(".html")).find("Message : "), std::string::npos);
  EXPECT_EQ(test::ReadFile(sup.StatusFile(".prom")).find("norvsvc_supervisor_problem{"), std::string::npos);
}

TEST(ServiceReloadTest, FailedStartIsRaisedAfterTheOthersStarted) {
  TTempFolder work;
  TReloadSupervisor sup(work, R"("StartTimeoutSec": 60)");
  sup.Start();
  // A start check that fails, and a plain one beside it in the same level.
  WriteDefinition(work, "bad.service", Definition("bad", 1, "\"Start\": [" + JsonString("wait:" + Child("exit 3")) + "]"));
  WriteDefinition(work, "good.service", Definition("good", 1, RunKey("polite 0 60000")));
  const std::string error = ReloadError(sup);
  // Says what went through and what did not.
  EXPECT_EQ(error.rfind("ReloadServices: applied: start good; failed: bad (DoStart bad ", 0), 0u) << error;
  EXPECT_EQ(error.find("nothing changed"), std::string::npos) << error;
  EXPECT_TRUE(WaitUntil([&] { return Running(sup, "good"); }, 30));
  // The failed definition still stays in the list.
  ASSERT_NE(sup.Find("bad"), nullptr);
}

TEST(ServiceReloadTest, SupervisorStopDuringAReloadGivesUpItsStarts) {
  TTempFolder work;
  // The watchdog is kept here, and CommandFile is not blanked, so the reload is requested through
  // the command file.
  TReloadSupervisor sup(work, R"("StartTimeoutSec": 300)", true);
  sup.Start();
  ASSERT_NE(sup.Watchdog, nullptr);
  // Level 1 never comes up (nothing to launch), so the reload waits there;
  // level 2 must not be started once the supervisor stops.
  WriteDefinition(work, "hang.service", Definition("hang", 1, "\"Run\": " + JsonString(test::MissingProgram)));
  WriteDefinition(work, "late.service", Definition("late", 2, RunKey("polite 0 60000")));
  TLogCapture log(LogBit(llInfo) | LogBit(llTrace) | LogBit(llDebug));
  // Writing "reload" to the command file asks for the reload instead of calling ReloadServices
  // directly.
  test::WriteFile(sup.SupervisorSettings().CommandFile, "reload\n");
  ASSERT_TRUE(WaitUntil([&] { return log.Has("StartServices: wait 300 sec for level #1 start"); }, 30)) << log.All();

  const auto began = std::chrono::steady_clock::now();
  sup.Stop();
  // Ending well under 60 s shows that Stop cut the 300 s wait short.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  EXPECT_TRUE(log.Has("ReloadServices: stop requested during level #1 start")) << log.All();
  // late, at level 2, must never have entered Starting.
  EXPECT_EQ(sup.IndexOf("late", ssStarting), -1);
  EXPECT_EQ(sup.Watchdog, nullptr);
}

TEST(ServiceReloadTest, ResumeAndSummaryRunSafelyWhileReloadsSwapTheList) {
  TTempFolder work;
  // Exit 0 with RetryStableSec 0 leaves a paused, waiting for a resume, so the reader's Resume
  // calls keep relaunching it during the reloads.
  WriteDefinition(work, "a.service", Definition("a", 1, RunKey("exit 0") + ", \"RetryStableSec\": 0"));
  TReloadSupervisor sup(work);
  sup.Start();
  std::atomic<bool> done{false};
  // Calls Resume and StatusSummary every 20 ms while the main thread swaps the list, so both run
  // against reloads in progress.
  std::thread reader([&] {
    while (!done) {
      sup.Resume();
      (void)sup.StatusSummary();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Each round adds n<round> at level 1 or 2 in turn and changes a's exit code, so every reload
  // both starts and replaces.
  for (int round = 0; round < 6; ++round) {
    // Each round adds one, and changes a so that it is replaced.
    WriteDefinition(work, "n" + std::to_string(round) + ".service",
                    Definition("n" + std::to_string(round), 1 + round % 2, RunKey("exit 0") + ", \"RetryStableSec\": 0"));
    WriteDefinition(work, "a.service",
                    Definition("a", 1, RunKey("exit " + std::to_string(round)) + ", \"RetryStableSec\": 0"));
    EXPECT_NO_THROW(sup.ReloadServices());
  }
  done = true;
  reader.join();
  // Seven definitions: a plus the six added ones, n0 to n5.
  EXPECT_EQ(sup.Definitions.Services.size(), 7u);
}

}  // namespace
}  // namespace norv
