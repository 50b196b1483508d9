// The process launcher: starts one command line as a process and either
// returns at once or waits for its end while its standard output and error
// are read through one pipe and handed to a callback. Kill-on-close jobs tie
// launched processes to the life of a handle or of this process.
//
// Thread contract: launches run entirely in the caller's thread; any number
// may run at once in different threads. The callback runs in the launching
// thread. Job handles belong to one owner at a time.
//
// Linux notes (the mapping of the Windows behaviour):
// - The command line is split into words by the Windows rules (double quotes
//   group, backslashes escape quotes; no shell, no globbing); the first word is
//   searched on this process's PATH unless it holds a '/'.
// - Without rfShareConsole the program gets its own process group and
//   /dev/null as input (and as output when nothing is captured); with it, it
//   stays in our group and uses our standard handles.
// - Exit codes: the program's own; 128+N when signal N ended it by itself
//   (our polite SIGTERM included); 255 when we killed it.
// - Once the supervisor-wide job is joined, this process reaps orphaned
//   descendants that come back to it. From then on every child process must be
//   started through this launcher: a child forked elsewhere and waited for by
//   its pid may be reaped by us first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/process_stop.h"
#include "platform/run_account.h"
#include "platform/wake_event.h"

namespace norv {

enum TRunFlag : std::uint8_t {
  rfAddCurrentEnv,     ///< bit 0: the given entries are added to our own environment
  rfCloseChildrenJob,  ///< bit 1: the program and what it starts end when the launch returns
  rfShareConsole,      ///< bit 2: the program stays in our console and process group
};
// rfCloseChildrenJob: Windows breaks the program away from the supervisor-wide
// job into a kill-on-close job of its own, which its children join too (it is
// created suspended until assigned, so none escapes); if breaking away is
// refused it is launched once more without, and gets no job. Linux gives the
// program its own process group (even with rfShareConsole) and kills that
// group when the launch returns; descendants that leave the group escape.
using TRunFlags = std::uint8_t;  ///< bit N = flag N
constexpr TRunFlags RfBit(TRunFlag f) { return TRunFlags(1u << f); }

/// Launch results besides the program's own exit code.
constexpr int RunResultKilled = 255;      ///< still running after the stop sequence
constexpr int RunResultNotWaited = 0;     ///< launched without waiting
constexpr int RunResultNothingRun = -1;   ///< empty command line or unclosed leading quote
/// Other negative results are −(system error): −(Windows error) or −errno;
/// −2 means the program was not found (reported synchronously on both targets).

/// Output callback: (text, process id) → true to ask the launch to stop.
/// `text` holds exactly the bytes the program wrote (at most 4096 per call),
/// valid during the call only; an empty text means that no new output waits.
/// Order: one empty-text call right after the process is created (its result
/// is ignored); then each chunk as soon as it is read; an empty-text call
/// once no more output waits (after the chunks of one read, before the launch
/// waits again), after each wake-up of TRunOptions::WakeEvent, and otherwise
/// at least once a second (TRunOptions::IdleCallMs); one closing
/// empty-text call after the final drain. A callback may therefore hold the
/// chunks of a burst and write them out at the next empty-text call. While the stop sequence's grace period runs, calls go on (the
/// program's last words are not lost) and their stop requests are moot.
/// An exception thrown here ends the launch: handles and the per-process job
/// are closed (ending what runs in that job) and the exception reaches the
/// caller; a program without a per-process job keeps running.
using TProcessOutputEvent = std::function<bool(std::string_view text, TProcessId pid)>;

/// What a launched program reads as its standard input.
enum class TStdIn { Null, Open };

/// What a waiting launch may carry besides its usual arguments.
struct TRunOptions {
  /// Signalled by another thread to make the launch call the callback at once
  /// (with an empty text), e.g. when its owner is told to stop. Must outlive
  /// the launch. Each wake is consumed by the launch.
  TWakeEvent* WakeEvent = nullptr;
  /// This launch's own grace period for the soft stop steps, in seconds,
  /// read at every turn of a pending stop (so lowering it to 0 ends a pending
  /// stop at once). Null: the process-wide SoftStopTimeoutSeconds. Must
  /// outlive the launch.
  const std::atomic<std::int32_t>* SoftStopTimeoutSeconds = nullptr;
  /// While nothing happens, the callback still gets an empty-text call at
  /// least this often, in milliseconds; InfiniteWaitMs: only after output, a
  /// wake-up and at the end. A caller whose stop requests all come through
  /// WakeEvent needs no such calls, and each one wakes its thread.
  std::uint32_t IdleCallMs = 1000;
  /// How the program is stopped politely: the soft steps (Windows), the
  /// signal (Linux), and whether leftovers of its group are ended.
  TStopPolicy Stop;
  /// The program's standard input: the null device, or a pipe that stays
  /// open (and is never written) until the launch returns, for programs that
  /// end at the end of their input.
  TStdIn StdIn = TStdIn::Null;
  /// The account the program runs under (run_account.h), already resolved;
  /// null: the supervisor's own. Must outlive the launch.
  const TRunAccount* Account = nullptr;
};

/// Starts `cmd` (UTF-8 command line). env: environment block "A=1\0B=2\0\0"
/// or empty (inherit ours); with rfAddCurrentEnv its entries are added to our
/// environment (an entry replaces an inherited one of the same name, compared
/// without case on Windows), otherwise they replace it.
/// wait = false: returns 0 once the process exists (nothing is known of it
/// afterwards). wait = true: returns its exit code when it has ended; no time
/// limit, no output capture, no callback.
/// Failures: −1 for an empty command line or an unclosed leading quote;
/// −(system error) when the process could not be created (−2: not found).
/// rfCloseChildrenJob is meant for waiting launches: without waiting, the job
/// closes as the call returns and ends the program at once.
/// `options`: only Account is used.
int RunCommand(const std::string& cmd, bool wait, const std::string& env, TRunFlags flags,
               const TRunOptions& options = {});

/// Starts `cmd` and waits for its end, reading its standard output and error
/// through one pipe. The output goes to `onOutput` (may be empty) and, when
/// keepOutput, into the returned text (otherwise "" is returned).
/// exitCode (may be null) receives the launch result as RunCommand's.
/// waitLimitMs: longest wait, or InfiniteWaitMs; when it passes, or when the
/// callback asks to stop, the process goes through the stop sequence
/// (process_stop.h) and the result is its own exit code or 255.
/// workDir: working folder; empty derives it from the command: the folder of
/// the executable part (quoted text or text before the first space) taken as
/// a path against the current folder.
std::string RunAndCapture(const std::string& cmd, int* exitCode, const TProcessOutputEvent& onOutput,
                          std::uint32_t waitLimitMs, bool keepOutput, const std::string& env,
                          const std::string& workDir, TRunFlags flags, const TRunOptions& options = {});

/// How the last waiting launch of the calling thread ended, in words, when
/// the system tells more than the exit code: "killed by SIGKILL" (Linux: a
/// signal ended it; the exit code is then 128+N), "terminated" (the stop
/// sequence's last step ended it), "ended by exception 0xC0000005" (Windows:
/// the status of an unhandled exception); "" for an ordinary exit and
/// before any launch.
std::string LastLaunchEndText();

/// A kill-on-close job. Closing it (Close or destruction) ends every process
/// still in it but this one; a job this process belongs to (the
/// supervisor-wide one) then stays tied to this process until it exits, so
/// that programs started later still end with it. Move-only.
///
/// Windows: a job object. Linux: the supervisor-wide job is this process's
/// kill-on-exit set-up (see AssignToJob), whose closing kills every program
/// launched while it was on, with its process group, and the orphans adopted
/// since; another job is a list of launched programs whose groups it ends.
class TJobHandle {
 public:
  TJobHandle() = default;
  explicit TJobHandle(void* native) : Native_(native) {}
  ~TJobHandle() { Close(); }
  TJobHandle(TJobHandle&& other) noexcept : Native_(other.Native_) { other.Native_ = nullptr; }
  TJobHandle& operator=(TJobHandle&& other) noexcept;
  TJobHandle(const TJobHandle&) = delete;
  TJobHandle& operator=(const TJobHandle&) = delete;

  explicit operator bool() const { return Native_ != nullptr; }
  void Close();
  /// The system object, for the platform layer only.
  void* Native() const { return Native_; }

 private:
  void* Native_ = nullptr;
};

/// Creates a kill-on-close job for process `pid`, named "AutoCloseChild<pid>"
/// on Windows (an existing object of that name is refused), that lets its
/// processes break away on request (and silently, when silentBreakaway).
/// `context` only labels the log lines. Empty handle on failure (logged).
TJobHandle CreateKillOnCloseJob(TProcessId pid, std::string_view context, bool silentBreakaway);

/// Puts process `pid` into `job`; true on success (both outcomes logged with
/// `context`). With our own process id this joins the supervisor-wide job:
/// Windows assigns this process; Linux turns on the kill-on-exit set-up:
/// this process becomes a child subreaper and reaps the orphans that come
/// back to it, and a guardian process (posix/guardian.h, which says what
/// escapes it) ends every descendant of the programs launched from then on
/// when this process dies; without a guardian, those programs get SIGKILL
/// when this process dies (PR_SET_PDEATHSIG, set from a launcher thread that
/// lives as long as the process). Other processes must be ones this program
/// launched and has not yet waited for.
bool AssignToJob(const TJobHandle& job, TProcessId pid, std::string_view context);

/// The supervisor-wide job in one call: CreateKillOnCloseJob(own id,
/// "CloseWithParent", false), then AssignToJob of this process (its result is
/// only logged). Empty handle when the job could not be created. Not calling
/// it (the supervisor option saoNoWinJob) leaves launched programs free to
/// outlive this process.
TJobHandle JoinSupervisorJob();

}  // namespace norv
