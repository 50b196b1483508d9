// TSupervisor: the daemon that loads the sub-service definitions, starts them
// level by level, keeps them alive and stops them. This file holds the object,
// its construction and lifecycle and SetState; expansion is in expand.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/daemon.h"
#include "execution/notification_queue.h"
#include "execution/notifier.h"
#include "execution/runner_pool.h"
#include "supervisor/service_set.h"
#include "supervisor/state_file.h"
#include "supervisor/state_writer.h"
#include "supervisor/sub_service.h"
#include "supervisor/supervisor_settings.h"
#include "supervisor/supervisor_verbs.h"
#include "platform/file_lock.h"
#include "platform/launcher.h"
#include "platform/mail_client.h"

namespace norv {

class TPeriodicThread;

/// Creates one definition object with its defaults: the "class" of the
/// definitions a supervisor loads (TNorvDaemonService for the program).
using TSubServiceClass = std::function<std::unique_ptr<TSubService>()>;

/// One placeholder expansion in progress (see TSupervisor::Expand). Each
/// ExpandEntry starts its own, so threads that expand at the same time never
/// share a depth.
struct TExpansion {
  std::uint8_t Depth = 0;         ///< nesting of value expansions
  std::uint32_t Placeholders = 0; ///< placeholders resolved so far, at every depth
  /// A name the supervisor does not know stays as written, '%' and all.
  bool KeepUnknown = false;
};
/// Deepest nesting of value expansions.
constexpr std::uint8_t ExpandMaxDepth = 50;
/// Placeholders resolved in one expansion; values that name each other twice
/// or more would otherwise grow the work exponentially below the depth limit.
constexpr std::uint32_t ExpandMaxPlaceholders = 100000;
/// Longest text an expansion may produce, at any depth.
constexpr std::size_t ExpandMaxLength = 1u << 20;

/// `name` in capitals: ASCII letters and the accented letters of Latin-1
/// (UTF-8 encoded) become plain capitals ("é" gives "E"); everything else is kept.
std::string PlainUpperCase(std::string_view name);

class TSupervisor : public TDaemon {
 public:
  /// Builds the daemon part with a TSupervisorSettings (which loads the
  /// settings file), then resolves Folder, StateFile, CommandFile and
  /// HtmlStateFileIdentifier. Loads no definition and starts nothing.
  /// `serviceClass` empty means TSubService. Raises the daemon's errors, the
  /// expansion errors of the path settings, and "TemporaryFileName failed".
  TSupervisor(TSubServiceClass serviceClass, const std::string& sectionName, const std::string& workFolder,
              const std::string& settingsFolder, const std::string& logFolder, const std::string& settingsExt,
              const std::string& settingsName, TSettingsFileOptions options);
  /// Stop, then the soft-stop grace of process ends set to 0, the definitions
  /// destroyed (their runners asked to end) and the job closed.
  ~TSupervisor() override;

  TSupervisorSettings& SupervisorSettings() { return static_cast<TSupervisorSettings&>(Settings()); }
  const TSupervisorSettings& SupervisorSettings() const {
    return static_cast<const TSupervisorSettings&>(Settings());
  }

  // Fields.
  std::string Params;  ///< the "NORV.params" placeholder; nothing sets it
  TSubServiceClass ServiceClass;
  /// The loaded definitions; filled by Start (under the lifecycle lock),
  /// swapped by a reload (ReplaceDefinitions, on the watchdog thread) and
  /// emptied by the destruction. The watchdog, and Start and Stop while no
  /// watchdog runs, read it freely; any other thread reads it under
  /// StateLock() or holds the list lock of ReplaceDefinitions.
  TSubServiceSet Definitions;
  std::vector<TSubService*> LevelRunners;  ///< runners created in the level being started
  std::string LastStateContent;            ///< bytes last written to StateFile; under StateLock()
  TJobHandle JobHandle;                     ///< the supervisor-wide job; empty when none
  /// The keep-alive runners, owned here and joined before the definitions
  /// they serve are destroyed.
  TRunnerPool Runners;
  /// The notifications waiting to be sent, and their sending thread; Stop
  /// waits for them a bounded time, the destruction ends them.
  TNotificationQueue Notifications;
  /// What failed last per notification target; the sending thread's only.
  TNotifyFailures NotifyFailures;

  bool Started() const { return Started_; }

  /// A new definition of ServiceClass, with its defaults.
  std::unique_ptr<TSubService> CreateDefinition() const;

  /// Once until the next Stop: removes an old state file, loads the
  /// definitions when none are loaded, starts the sub-services and the
  /// watchdog. Exceptions pass, with Started() left true.
  void Start() override;
  /// Once after a Start: ends the watchdog, then stops the sub-services.
  /// From any thread, also while Start runs: it first cuts the start short
  /// (AbortStart), then waits for Start to return.
  void Stop() override;
  /// Wakes the runner of every enabled definition paused in ssPaused,
  /// writing "Retry <Name>" on the console for each. During a Start it only
  /// notes the request and returns at once: the runners are woken when the
  /// start has ended well (not after a failed or aborted one).
  void Resume() override;
  /// What Resume does, for the watchdog's "resume" command: the watchdog is
  /// the thread that swaps the list, so no lock is taken (the lifecycle lock
  /// would wait for a stop that waits for the watchdog). The names woken.
  std::vector<std::string> WakePausedRunners();
  /// Has the watchdog reload the services folder at once, as the `reload`
  /// command does; `done` is called on the watchdog thread with the reload's
  /// error ("" when it succeeded). Requests made during a Start wait for its
  /// end; several waiting at once make one reload. False (and `done` never
  /// called) when the supervisor is not started or is stopping; requests not
  /// served when a Stop comes are dropped. Any thread, never blocks.
  bool RequestReload(std::function<void(const std::string& error)> done) override;
  /// The watchdog runs even with nothing to watch, to serve RequestReload.
  void PrepareServiceMode() override;
  /// The definitions counted by state, "5 running, 1 paused"; those that
  /// only run start actions (still NotInstalled) and the disabled ones are
  /// counted apart: "5 running, 1 start actions only, 2 disabled".
  std::string StatusSummary() override;
  /// The sum over the levels of the longest StopRunAbortTimeoutSec of each:
  /// of the definitions loaded while started, else from the definition
  /// files; 0 when they cannot be read.
  std::uint32_t OrderedStopSeconds() override;
  /// What the level waits may take: for each level StartTimeoutSec and the
  /// pause after it (StartDelayMS), and the readiness waits of the start
  /// lists (ReadyWaitSeconds), from the definition files; 0 when they cannot
  /// be read.
  std::uint32_t OrderedStartSeconds() override;

  /// Ends the level waits of a Start in progress at once; no further level
  /// or sub-service is started, and the watchdog is not started. Any thread;
  /// the next Start clears it.
  void AbortStart();
  bool StartAborted() const { return StartAborted_; }
  /// Waits up to `ms` milliseconds, less when AbortStart comes; true when
  /// the start is aborted.
  bool WaitStartAborted(std::uint32_t ms);

  /// The one lock of the definitions' State/StateMessage and of the state
  /// files. Nothing that holds it may take RunnerLinkLock() or the lifecycle lock.
  std::mutex& StateLock() { return StateLock_; }
  /// WriteStateFiles under StateLock() (the end of a level start), then
  /// FlushStateFiles.
  void RefreshStateFiles();
  /// Waits until the state files show every change made before the call
  /// (they are written on a thread of their own); false after a minute.
  /// Any thread, with or without StateLock().
  bool FlushStateFiles();

  // State files and listing (state_files.cpp, state_list.cpp).
  /// The snapshot in StateFile; false (and an empty snapshot) when StateFile
  /// is empty, the file is missing, empty, foreign, truncated or padded.
  bool ReadStateFile(TSupervisorState& state) const;
  /// The /list verb: the banner, then each entry of the state file with its
  /// state in the state's colour and its Info, or "Unknown service state".
  /// True when states were listed.
  bool ListStates();

  // The supervisor's own verbs (supervisor_verbs.cpp).
  /// Runs the verb that `text` (the first argument without its switch
  /// prefix) begins with, taking its parameters from the process arguments.
  bool HandleCustomVerb(const std::string& text) override;
  std::string CustomVerbsHelp() override;
  /// HandleCustomVerb with the command-line parameters given (`parameters[0]`
  /// is the verb itself, as typed).
  bool RunCustomVerb(std::string_view text, const std::vector<std::string>& parameters);
  /// The /settings verb: "Found N setting(s)".
  void CountSettings();
  /// /enable (`disable` false) or /disable of the definition named by `parameters[1]`.
  void ServiceChangeState(bool disable, const std::vector<std::string>& parameters);
  /// /password <name>: reads the password of the definition's User without
  /// echo and stores it encrypted for this machine (Windows only).
  void StorePassword(const std::vector<std::string>& parameters);
  /// /new: a disabled definition named `parameters[1]` that runs `parameters[2]`
  /// with the later parameters as its arguments.
  void NewService(const std::vector<std::string>& parameters);
  /// /retry and /resume: the continue control to the installed service when
  /// it runs (exit code 1 when refused); else the "resume" command to the
  /// supervisor in console mode, as SendToRunning.
  void SendContinue(TSupervisorVerb verb, const std::vector<std::string>& parameters);
  /// /reload, /restart, /halt and /launch: the command through the command
  /// folder, then its reply on the console (exit code 1 unless it succeeded).
  /// Raises ESupervisor for a wrong syntax, no CommandFile or a folder that is
  /// missing or cannot be written.
  void SendToRunning(TSupervisorVerb verb, const std::vector<std::string>& parameters);
  /// How long a sender waits for its reply, in seconds: a margin, three
  /// grace periods per level's stop, and every level's start limits
  /// (StartTimeoutSec and StartDelayMS), from the definition files.
  std::uint32_t CommandReplySeconds();
  /// SendToRunning without the banner.
  void SendToConsoleSupervisor(TSupervisorVerb verb, const std::vector<std::string>& parameters);

  // Placeholder expansion (expand.cpp).
  /// Replaces each %name% of `text`: "%%" gives "%", a lone "%" stays, a
  /// system folder is inserted as it is, other values are expanded again
  /// (through this virtual) before they are inserted. The executable's
  /// folder at the start of a text or value stays as it is, '%' included.
  /// A name longer than 200 bytes is shortened in the messages. Raises ESupervisor
  /// "Expand: unknown %name%", "Expand: infinite recursion within %name%" at
  /// depth ExpandMaxDepth, and the limit errors of ExpandMaxPlaceholders and
  /// ExpandMaxLength.
  virtual std::string Expand(const TSubService* definition, std::string_view text, TExpansion& expansion);
  /// The published key `name` of `object` as text; raises "Expand: unknown
  /// %name%" when `object` is null or has no such key.
  virtual std::string ExpandProperty(const TPublished* object, std::string_view name);
  /// A fresh expansion of `text` for `definition` (or none); with
  /// `stripQuotes`, a text of 2 or more characters enclosed in double quotes
  /// loses them first.
  std::string ExpandEntry(const TSubService* definition, std::string_view text, bool stripQuotes);
  /// A command line for a program (the Run key): ExpandEntry, except that a
  /// %name% the supervisor does not know (no key of the definition, no
  /// NORV. value) stays as written, for the program's own use of '%'.
  std::string ExpandCommandLine(const TSubService* definition, std::string_view text);
  /// A fresh expansion of a path setting, with no definition.
  std::string ExpandSettingPath(const std::string& path);

  /// Runs one watch action of `definition` (execution/actions.cpp).
  virtual void DoWatch(TSubService& definition, const TServiceAction& action);

  // The watchdog (execution/watchdog.cpp).
  /// The thread that runs WatchEverySecond when a watch list falls due or a
  /// command arrives; null when not watching. Created by StartWatching,
  /// ended by StopWatching.
  std::unique_ptr<TPeriodicThread> Watchdog;
  /// Something that is no regular file sits at CommandFile and was warned
  /// about; watchdog thread only.
  bool CommandFileRefused = false;
  /// The command folder may be written by others than the administrators:
  /// its commands are not read (said once while it stays so). Watchdog only.
  bool CommandFolderRefused = false;
  /// Held while the watchdog serves the command folder, so that a sender
  /// knows at once when no supervisor does.
  TFileLock CommandsServed;
  std::atomic<bool> WatchEnding_{false};
  /// The command places are also looked at every few seconds: a network
  /// file system reports no write made from another host. True until
  /// StartWatching has found them local.
  std::atomic<bool> LookForCommands_{true};
  /// One tick: the due watch lists of enabled definitions, then the command
  /// folder and the command file (read, logged, "reload" acted on, deleted).
  /// Once the tick has run a second, a waiting command cuts the watch lists
  /// short: those still due run at the next tick.
  /// Returns the milliseconds until the next watch list falls due, at least
  /// to the next whole second (InfiniteWaitMs: none will), and no more than
  /// a few seconds when there is a CommandFile, which is looked at that often
  /// even when no change is told. NextWatchSecond is
  /// only set here and by DoStart, which runs on this thread or before it
  /// starts, so the wait it returns stays right. Watchdog thread only (or a
  /// test while no watchdog runs). Raises what ReloadServices raises.
  std::uint32_t WatchEverySecond();
  /// A reload was asked for (RequestReload) and is not served yet.
  bool ReloadRequested();
  /// Reads the services folder again and applies what changed: stops the
  /// removed, disabled and changed sub-services (descending levels), then
  /// starts the added, enabled and changed ones (ascending levels, each level
  /// waited for); an unchanged one is left running as it is
  /// (execution/service_reload.cpp). When a definition is invalid or
  /// duplicated nothing changes: the error is logged, becomes the
  /// supervisor's message in the status files and is raised as ESupervisor.
  /// A start that fails is raised after the others were started. Watchdog
  /// thread only (or a test while no watchdog runs).
  void ReloadServices();
  /// Runs `change` on Definitions with the list lock and StateLock() held,
  /// then writes the state files. `change` must not block, nor destroy a
  /// definition (which takes the runner links): it hands those out.
  void ReplaceDefinitions(const std::function<void(TSubServiceSet& definitions)>& change);
  /// The supervisor's own message in the HTML, JSON and metrics status
  /// files (why the last reload failed); "" when there is none. Setting a
  /// different one rewrites those files. Any thread.
  void SetSupervisorMessage(std::string_view text);
  std::string SupervisorMessage();
  /// A pause of `ms` inside a tick that ends early when the watchdog is being
  /// ended; false then.
  bool WatchPause(std::uint32_t ms);
  /// True from the moment StopWatching begins until the next StartWatching:
  /// a watch action in progress gives up. Any thread.
  bool WatchEnding() const { return WatchEnding_; }

  // Notification mail (execution/notification_mail.cpp).
  /// Sends one notification mail about the sub-service `serviceName` to
  /// `recipient`, within NotifyTimeoutMS; true when the server took it. False
  /// when Smtp or SmtpFrom is not set, Smtp does not parse, or sending failed,
  /// with the reason in `error` when given (never the password). Any thread.
  bool SendNotificationMail(const std::string& serviceName, std::string_view reasonText,
                            const std::string& recipient, const std::string& message,
                            std::string* error = nullptr);
  /// The mail server parsed from the Smtp setting at the first mail; false
  /// when it does not parse. Any thread.
  bool MailServer(TSmtpConnection& server);

  /// Ends every keep-alive runner at once (no grace period for their
  /// programs) and waits for their threads. The destruction does it before
  /// the definitions go; a derived class whose state-file hooks must not run
  /// half-destroyed calls it in its own destructor after Stop.
  void EndRunners() { Runners.EndAll(); }

 protected:
  // Steps of Start and Stop that the execution and state-file code provide.
  /// Deletes an old state file of ours; a file that is not ours (or cannot
  /// be deleted) empties StateFile for this run, so it is never touched.
  virtual void PrepareStateFile();
  /// Level by level, ascending (execution/level_start_stop.cpp).
  virtual void StartServices();
  /// Starts the watchdog when there is a watch list or a command file
  /// (execution/watchdog.cpp); an old command file is deleted unread.
  virtual void StartWatching();
  /// Ends the watchdog, waiting for a tick in progress; drops the mark.
  virtual void StopWatching();
  /// Creates the command folder when missing and holds its mark (the lock
  /// that tells senders a supervisor will serve it), from the start of Start
  /// on, so that commands sent during a long start wait for the watchdog.
  void MarkServing();
  /// Level by level, descending; one level's sub-services at once
  /// (execution/level_start_stop.cpp).
  virtual void StopServices();
  /// Writes the state files when the snapshot changed; called with StateLock() held.
  /// The contents are taken now and the files written soon after, off the
  /// lock (FlushStateFiles waits for them). Every file is replaced in one
  /// step; a failed write is logged and not tried again until the snapshot
  /// changes.
  virtual void WriteStateFiles();
  /// The HTML page, then the JSON status and the metrics text unless the
  /// options turn them off; with StateLock() held, written as WriteStateFiles.
  virtual void WriteHtmlState();
  /// The stop's last write, with StateLock() held: every file written with
  /// the final states whatever was written before, and no refresh after.
  void WriteFinalStateFiles();

 private:
  friend struct TLockedStateChange;  // SetState and its launch variants

  void ResolvePathSettings();
  /// StatusSummary with StateLock() held.
  std::string StatusSummaryLocked() const;
  /// Marks a Start as begun or ended; at its end, whether a Resume came meanwhile.
  bool SetStarting(bool starting);
  /// Runs the reload requests waiting (watchdog thread); true when more came meanwhile.
  bool ServeReloadRequests();
  std::string ResolveName(const TSubService* definition, const std::string& name);
  /// ResolveName would find a value for `name`.
  bool KnownName(const TSubService* definition, const std::string& name);

  /// Start, Stop and Resume one at a time (the service host may call them from
  /// different threads). Runner and watchdog threads never take it, so Stop
  /// can wait for them while holding it.
  std::mutex LifecycleLock_;
  /// Held while the Definitions list is swapped, and by a thread other than
  /// the watchdog that calls into runners along the list (Resume). Taken
  /// before RunnerLinkLock() and StateLock().
  std::mutex DefinitionsLock_;
  std::mutex StateLock_;
  /// Orders Resume and RequestReload with the start and the watchdog's life;
  /// never held for more than a few statements.
  std::mutex PendingLock_;
  bool Starting_ = false;       ///< under PendingLock_
  bool ResumePending_ = false;  ///< under PendingLock_
  bool Watching_ = false;       ///< Watchdog exists and may be woken; under PendingLock_
  std::vector<std::function<void(const std::string&)>> ReloadRequests_;  ///< under PendingLock_
  std::atomic<bool> WatchForReloads_{false};
  std::string SupervisorMessage_;  ///< under StateLock_
  /// The JSON status and metrics text are rewritten while nothing changes,
  /// until the stop's last write; under StateLock_.
  bool KeepStatusFresh_ = true;
  std::atomic<bool> Started_{false};
  std::atomic<bool> StartAborted_{false};
  std::mutex AbortLock_;  ///< orders AbortStart with the waits it ends
  std::condition_variable AbortWake_;
  bool OwnsStateFile_ = false;  ///< StateFile is a temporary file made at construction
  /// Replaces one state file, logging a failure (state_files.cpp).
  static void ReplaceStateFile(const std::string& path, std::string_view content);
  TStateFileWriter StateWriter_{&TSupervisor::ReplaceStateFile};
  std::mutex SmtpLock_;         ///< the one-time parse of SmtpConnection
  TSmtpConnection SmtpConnection_;  ///< parsed from Smtp at the first mail; under SmtpLock_
};

/// Changes `definition`'s State, empties StateMessage first when `reset`, and
/// appends `text` (after ", " when the message is not empty). With an Owner,
/// under its StateLock(): logs "SetState(<state>) [<text>]" at trace level and
/// lets the owner write its state files. Nothing for a null definition.
void SetState(TSubService* definition, TServiceState state, std::string_view text, bool reset);
/// A file base made from a definition name: spaces, control characters,
/// quotes, '#' and '*' dropped; & + - . / @ [ \ ] made '_'; "service" when
/// the rest is not an identifier (letters, digits, '_', not a digit first).
std::string SanitizeFileBase(std::string_view name);

/// The keep-alive runner's steps of one launch, each a SetState that also
/// records the launch for the status files in the same locked step.
/// SetState(ssStarting, `command`, reset): one launch more, at this time.
void SetLaunchStarting(TSubService* definition, std::string_view command);
/// SetState(ssRunning, "PID=<pid>"), noting the process.
void SetLaunchRunning(TSubService* definition, std::uint32_t pid);
/// SetState(ssStopped, "ExitCode=<code>", or "ExitCode=<code> (<how>)" when
/// the launcher said how it ended: "killed by SIGKILL"): the process is gone.
/// A stop by the supervisor ended it when `stop` says how (LastStop).
void SetLaunchEnded(TSubService* definition, std::int32_t exitCode, std::string_view how = {},
                    std::string_view stop = {});
/// Records how the program's stop ended (LastStop) when the program had
/// ended before it, and lets the owner write its status files.
void SetLastStop(TSubService* definition, std::string_view stop);
/// SetState with `fmt` filled from `args`.
template <typename... Args>
void SetStateF(TSubService* definition, TServiceState state, bool reset, std::string_view fmt,
               const Args&... args) {
  SetState(definition, state, Fmt(fmt, args...), reset);
}

}  // namespace norv
