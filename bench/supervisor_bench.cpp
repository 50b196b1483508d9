// Measures the supervisor on this machine and prints one table:
//   - time to bring 100 sub-services of one level to Running
//   - the supervisor's CPU time and resident memory over 30 s with them idle
//   - time to stop them, and to stop 100 that ignore the polite stop (2 s grace)
//   - delay from a program's exit to its relaunch after a stable run
//   - the whole program (norvsvc) with 100 idle sub-services, in console mode
//     and in service mode: its CPU time and wake-ups over 30 s, read from /proc
//   - throughput of 512 MiB of 100-byte lines through redirection with
//     rotation, next to the same writer piped through cat and redirected by
//     the shell
// Linux only (reads /proc/self for CPU time and memory). Run it from the
// build folder: bin/norv_bench [--quick] [part...], where a part is one of
// start (start, idle, stop), stubborn, relaunch, process, throughput; none
// means all.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include "supervisor/supervisor.h"
#include "platform/launcher.h"
#include "platform/exe_info.h"
#include "platform/process_stop.h"
#include "base/log.h"
#include "base/utf8_path.h"

namespace {

using namespace norv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of this process, all threads, in milliseconds. The scheduler's
// own count, to the nanosecond: the ticks of /proc/self/stat only sample, and
// a hundred short wake-ups can land on ten ticks or on none.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double ResidentMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string Child() { return ExeFolder() + "norvchild"; }

struct Row {
  std::string What, Value, Target;
};
std::vector<Row> gRows;
void Report(std::string what, std::string value, std::string target) {
  std::printf("  %-58s %14s   %s\n", what.c_str(), value.c_str(), target.c_str());
  std::fflush(stdout);
  gRows.push_back({std::move(what), std::move(value), std::move(target)});
}
std::string Num(double v, const char* unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f %s", v, unit);
  return buf;
}

// A supervisor over a services folder of its own, in a scratch folder.
class Bench {
 public:
  explicit Bench(const std::string& name) {
    Root_ = fs::temp_directory_path() / ("norv-bench-" + name + "-" + std::to_string(CurrentProcessId()));
    fs::remove_all(Root_);
    fs::create_directories(Root_ / "services");
  }
  ~Bench() {
    Supervisor_.reset();
    std::error_code ec;
    fs::remove_all(Root_, ec);
  }
  void Define(const std::string& name, const std::string& json) {
    std::ofstream(Root_ / "services" / (name + ".service")) << json;
  }
  TSupervisor& Make(const std::string& settingsJson) {
    fs::create_directories(Root_ / "work" / "services");
    std::ofstream(Root_ / "work" / "services" / "bench.settings") << settingsJson;
    Supervisor_ = std::make_unique<TSupervisor>(nullptr, "bench", PathToUtf8(Root_ / "work"),
                                                PathToUtf8(Root_ / "work" / "services"), "", ".settings",
                                                "bench", SfoBit(sfoSaveDisabled));
    return *Supervisor_;
  }
  std::string Folder() const { return PathToUtf8(Root_ / "services") + "/"; }
  std::string Path(const std::string& name) const { return PathToUtf8(Root_ / name); }
  TSupervisor& Sup() { return *Supervisor_; }

  TServiceState StateOf(size_t i) {
    std::lock_guard<std::mutex> g(Sup().StateLock());
    return Sup().Definitions.Services[i]->State;
  }

 private:
  fs::path Root_;
  std::unique_ptr<TSupervisor> Supervisor_;
};

std::string Settings(const std::string& folder, int startTimeoutSec) {
  return "{\"Folder\": \"" + folder + "\", \"StartTimeoutSec\": " + std::to_string(startTimeoutSec) +
         ", \"Log\": []}";
}

// `outputFolder`: when given, each program's output goes to <name>.log there.
void DefineMany(Bench& b, int count, const std::string& run, int graceSec, const std::string& outputFolder = "") {
  for (int i = 0; i < count; ++i) {
    std::string name = "s" + std::to_string(i);
    std::string redirect = outputFolder.empty() ? "" : ", \"RedirectLogFile\": \"" + outputFolder + name + ".log\"";
    b.Define(name, "{\"Name\": \"" + name + "\", \"Level\": 10, \"Run\": \"" + run +
                       "\", \"StopRunAbortTimeoutSec\": " + std::to_string(graceSec) + redirect + "}");
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void StartIdleStop(int idleSeconds) {
  Bench b("idle");
  DefineMany(b, 100, Child() + " sleep 86400000", 10);
  TSupervisor& s = b.Make(Settings(b.Folder(), 60));
  auto t0 = Clock::now();
  s.Start();
  if (s.Definitions.Services.size() != 100) throw std::runtime_error("the 100 definitions were not loaded");  // returns when the level's runners all report Running
  Report("start 100 sub-services of one level to Running", Num(Seconds(Clock::now() - t0), "s"), "< 1 s");

  double cpu0 = ProcessCpuMs();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  double cpu = ProcessCpuMs() - cpu0;
  Report("supervisor CPU over " + std::to_string(idleSeconds) + " s, 100 idle sub-services", Num(cpu, "ms"),
         "< 15 ms per 30 s");
  Report("supervisor resident memory, 100 idle sub-services", Num(ResidentMiB(), "MiB"), "< 16 MiB");

  t0 = Clock::now();
  s.Stop();
  Report("stop 100 sub-services of one level", Num(Seconds(Clock::now() - t0), "s"), "< 0.5 s");
}

void StopStubborn() {
  Bench b("stubborn");
  const std::string output = b.Path("");  // ends with the delimiter
  DefineMany(b, 100, Child() + " stubborn 86400000", 2, output);
  TSupervisor& s = b.Make(Settings(b.Folder(), 60));
  s.Start();
  // A child asked before it ignores polite stops would just end.
  auto deadline = Clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < 100; ++i)
    while (ReadText(output + "s" + std::to_string(i) + ".log").find("ready") == std::string::npos) {
      if (Clock::now() > deadline) throw std::runtime_error("the stubborn children did not get ready");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  auto t0 = Clock::now();
  s.Stop();
  Report("stop 100 ignoring the polite stop, 2 s grace", Num(Seconds(Clock::now() - t0), "s"), "< 3 s");
}

// What the scheduler counted for one thread: CPU time to the nanosecond, and
// context switches. A thread that sleeps and wakes switches once per
// wake-up, so the switches count the wake-ups.
struct ThreadUse {
  double CpuMs = 0;
  long long Switches = 0;
};

// Every living thread of `pid`, by thread id.
std::map<std::string, ThreadUse> UseOf(TProcessId pid) {
  std::map<std::string, ThreadUse> threads;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ThreadUse& use = threads[task.path().filename().string()];
    std::istringstream schedstat(ReadText(PathToUtf8(task.path() / "schedstat")));
    double ns = 0;
    schedstat >> ns;
    use.CpuMs = ns / 1e6;
    std::istringstream status(ReadText(PathToUtf8(task.path() / "status")));
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos) use.Switches += std::stoll(line.substr(line.find(':') + 1));
  }
  return threads;
}

// What the process's threads used between two readings. Counted thread by
// thread: a thread that ended meanwhile takes its counts with it, and summing
// the process before and after would then go backwards. A thread born
// meanwhile counts whole.
ThreadUse UseBetween(const std::map<std::string, ThreadUse>& before, const std::map<std::string, ThreadUse>& after) {
  ThreadUse used;
  for (const auto& [tid, use] : after) {
    auto earlier = before.find(tid);
    used.CpuMs += use.CpuMs - (earlier == before.end() ? 0 : earlier->second.CpuMs);
    used.Switches += use.Switches - (earlier == before.end() ? 0 : earlier->second.Switches);
  }
  return used;
}

// A datagram socket where the service mode reports, read as systemd reads
// it (an unread socket fills and the sender waits), until `done`.
std::thread ReadNotifySocket(const std::string& path, const std::atomic<bool>& done) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  timeval second{1, 0};
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second) != 0)
    throw std::runtime_error("no notify socket at " + path);
  return std::thread([fd, &done] {
    char buffer[4096];
    while (!done) (void)recv(fd, buffer, sizeof buffer, 0);
    shutdown(fd, SHUT_RDWR);  // the descriptor itself lives until the benchmark ends
  });
}

// Waits until norvsvc has started and its recovery deadlines are over, then
// measures its threads over `idleSeconds`. The console mode says when it
// waits; the service mode is given the time its start takes here, with room.
ThreadUse IdleUseOnceStarted(bool serviceMode, const std::atomic<TProcessId>& pid, int idleSeconds,
                             const std::function<std::string()>& output) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (output().find("Press [Enter]") == std::string::npos) {
    if (serviceMode && pid != 0 && Clock::now() > deadline - std::chrono::seconds(45)) break;
    if (Clock::now() > deadline) throw std::runtime_error("norvsvc did not start: " + output());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(4));  // past the recovery deadlines (RetryStableSec 2)
  auto before = UseOf(pid);
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  return UseBetween(before, UseOf(pid));
}

// norvsvc itself, as users run it, over 100 idle sub-services: `serviceMode`
// starts it with no argument and NOTIFY_SOCKET set, as systemd does;
// otherwise in console mode. Measured once the start and the recovery
// deadlines after it are over.
void WholeProcessIdle(bool serviceMode, int idleSeconds) {
  const std::string mode = serviceMode ? "service" : "console";
  Bench b("process-" + mode);
  for (int i = 0; i < 100; ++i)
    b.Define("s" + std::to_string(i), "{\"Name\": \"s" + std::to_string(i) + "\", \"Level\": 10, \"Run\": \"" +
                                          Child() + " sleep 86400000\", \"RetryStableSec\": 2}");
  const std::string exe = b.Path("norvsvc");
  fs::copy_file(Utf8ToPath(ExeFolder() + "norvsvc"), Utf8ToPath(exe));
  fs::create_directories(Utf8ToPath(b.Path("norvsvc.d/services")));
  std::ofstream(Utf8ToPath(b.Path("norvsvc.d/services/norvsvc.settings"))) << "{\"StartTimeoutSec\": 60}";
  std::string env;
  std::atomic<bool> done{false};
  std::thread reader;
  if (serviceMode) {
    reader = ReadNotifySocket(b.Path("notify"), done);
    env = "NOTIFY_SOCKET=" + b.Path("notify") + std::string(1, '\0');
  }
  std::atomic<TProcessId> pid{0};
  std::mutex outputLock;
  std::string output;
  int exitCode = 0;
  std::thread run([&] {
    RunAndCapture("\"" + exe + "\"" + (serviceMode ? "" : " /console"), &exitCode,
                  [&](std::string_view text, TProcessId id) {
                    pid = id;
                    std::lock_guard<std::mutex> g(outputLock);
                    output += text;
                    return false;
                  },
                  InfiniteWaitMs, false, env, b.Path(""), RfBit(rfAddCurrentEnv));
  });
  // Ends norvsvc and the threads that follow it, on every path.
  auto finish = [&] {
    if (pid != 0) QuitProcess(pid, 0);
    run.join();
    done = true;
    if (reader.joinable()) reader.join();
  };
  ThreadUse used;
  try {
    used = IdleUseOnceStarted(serviceMode, pid, idleSeconds, [&] {
      std::lock_guard<std::mutex> g(outputLock);
      return output;
    });
  } catch (...) {
    finish();
    throw;
  }
  finish();
  const double per30s = 30.0 / idleSeconds;
  // A shorter window (quick mode) is scaled to 30 s and says so.
  const std::string window = idleSeconds == 30 ? "" : ", over " + std::to_string(idleSeconds) + " s";
  Report("norvsvc " + mode + " mode CPU, 100 idle sub-services" + window, Num(used.CpuMs * per30s, "ms/30s"),
         "<= 2 ms per 30 s");
  Report("norvsvc " + mode + " mode wake-ups, 100 idle sub-services" + window,
         Num(double(used.Switches) / idleSeconds, "/s"), "<= 0.2 per s");
}

// The process id the runner reported with Running ("PID=%" in the message),
// or 0 while the sub-service is not Running.
TProcessId RunningPid(Bench& b) {
  std::lock_guard<std::mutex> g(b.Sup().StateLock());
  const TSubService& service = *b.Sup().Definitions.Services[0];
  if (service.State != ssRunning) return 0;
  size_t at = service.StateMessage.rfind("PID=");
  return at == std::string::npos ? 0 : static_cast<TProcessId>(std::stoul(service.StateMessage.substr(at + 4)));
}

// Waits (polling every 100 us) until Running shows a process other than
// `previous`; its id, or 0 after 10 s.
TProcessId AwaitRunningOther(Bench& b, TProcessId previous) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    TProcessId pid = RunningPid(b);
    if (pid != 0 && pid != previous) return pid;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return 0;
}

// From the moment the program really exits (seen through its process, not
// through the state, which may pass through Stopped too fast to be sampled)
// to Running with the next one.
void RelaunchDelay(int runs) {
  Bench b("relaunch");
  b.Define("stable", "{\"Name\": \"stable\", \"Level\": 10, \"RetryStableSec\": 1, \"Run\": \"" + Child() +
                         " sleep 1200\"}");
  TSupervisor& s = b.Make(Settings(b.Folder(), 30));
  s.Start();
  std::vector<double> delays;
  TProcessId pid = AwaitRunningOther(b, 0);
  while (pid != 0 && static_cast<int>(delays.size()) < runs) {
    if (!WaitForProcessEnd(pid, 10)) throw std::runtime_error("the program did not end in time");
    auto exited = Clock::now();
    pid = AwaitRunningOther(b, pid);
    if (pid != 0) delays.push_back(Seconds(Clock::now() - exited) * 1000);
  }
  if (delays.empty()) throw std::runtime_error("the program was not relaunched");
  std::sort(delays.begin(), delays.end());
  Report("relaunch after a stable run, exit to Running (median of " + std::to_string(delays.size()) + ")",
         Num(delays[delays.size() / 2], "ms"), "< 5 ms");
  s.Stop();
}

void Throughput(unsigned long long bytes) {
  std::string writer = Child() + " lines " + std::to_string(bytes) + " 100";
  Bench b("throughput");
  std::string out = b.Path("redirected.log");
  b.Define("writer", "{\"Name\": \"writer\", \"Level\": 10, \"RetryStableSec\": 0, \"Run\": \"" + writer +
                         "\", \"RedirectLogFile\": \"" + out +
                         "\", \"RedirectLogRotateFiles\": 8, \"RedirectLogRotateBytes\": 104857600}");
  TSupervisor& s = b.Make(Settings(b.Folder(), 0));
  double cpu0 = ProcessCpuMs();
  auto t0 = Clock::now();
  s.Start();
  while (b.StateOf(0) != ssPaused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double wall = Seconds(Clock::now() - t0);
  double cpu = ProcessCpuMs() - cpu0;
  s.Stop();
  // Every byte must have arrived: the series keeps all its archives here.
  std::uintmax_t arrived = 0;
  for (int i = 0; i < 8; ++i) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(out + (i ? "." + std::to_string(i) : std::string()), ec);
    if (!ec) arrived += size;
  }
  if (arrived != bytes)
    throw std::runtime_error("redirection lost output: " + std::to_string(arrived) + " of " + std::to_string(bytes));
  double mib = bytes / 1048576.0;
  Report("captured output through redirection with rotation", Num(mib / wall, "MiB/s"), ">= half of cat");
  Report("  supervisor CPU during it / writer wall time", Num(cpu / 1000.0, "s") + " / " + Num(wall, "s"),
         "CPU < wall");

  // Through the launcher: this process reaps the orphans of its job, and
  // could take the status of a shell that std::system waits for.
  auto shell = [&](const std::string& cmd) {
    auto start = Clock::now();
    if (RunCommand("/bin/sh -c \"" + cmd + "\"", true, "", 0) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return Seconds(Clock::now() - start);
  };
  double cat = shell(writer + " | cat > " + b.Path("cat.log"));
  Report("same writer piped through cat into a file", Num(mib / cat, "MiB/s"), "reference");
  double direct = shell(writer + " > " + b.Path("direct.log"));
  Report("same writer redirected to a file by the shell", Num(mib / direct, "MiB/s"), "reference");
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::vector<std::string> parts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick")
      quick = true;
    else
      parts.push_back(arg);
  }
  auto wanted = [&](const char* part) {
    return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
  };
  TLog::SetLevels(0);
  std::printf("Norvsvc supervisor benchmark (%s)\n", quick ? "quick" : "full");
  std::printf("  %-58s %14s   %s\n", "measure", "value", "target");
  try {
    if (wanted("start")) StartIdleStop(quick ? 5 : 30);
    if (wanted("stubborn")) StopStubborn();
    if (wanted("relaunch")) RelaunchDelay(quick ? 3 : 7);
    if (wanted("process")) {
      WholeProcessIdle(false, quick ? 10 : 30);
      WholeProcessIdle(true, quick ? 10 : 30);
    }
    if (wanted("throughput")) Throughput(quick ? 64ull << 20 : 512ull << 20);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
