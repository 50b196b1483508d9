// The child program the launcher tests start. The first argument picks what
// it does; see Usage().
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/launcher.h"
#include "common/tcp_listener.h"
#include "common/test_child_support.h"

namespace {

using namespace norv;

// Prints every mode with its arguments to stderr and returns 2, the exit code for a missing or
// unknown mode.
int Usage() {
  std::fputs(
      "norvchild print <code> <text>...      each text and a newline on stdout, then exit <code>\n"
      "norvchild stderr <code> <text>        the text and a newline on stderr\n"
      "norvchild bytes <count> <code>        <count> pattern bytes on stdout at full speed\n"
      "norvchild sleep <ms> [code]           sleep, then exit\n"
      "norvchild exit <code>\n"
      "norvchild lines <bytes> <len> [code] <bytes> of <len>-byte lines in 64 KiB writes\n"
      "norvchild tick <ms> <count> [code]    a numbered line every <ms>, <count> times (0: forever), exit\n"
      "norvchild args <arg>...               each argument as [arg] on its own line\n"
      "norvchild env <name>...               name=value or name! (unset) per line\n"
      "norvchild cwd                         the current folder\n"
      "norvchild console                     console=1 when it has a console, else console=0\n"
      "norvchild polite <code> <maxMs>       \"ready\", then exit <code> on a polite stop\n"
      "norvchild graceful <code> <maxMs>     \"ready\", then on a polite stop \"graceful\" and exit <code>\n"
      "norvchild listen <port> <delayMs> <maxMs> [http]\n"
      "                                      listen on 127.0.0.1:<port> only after <delayMs>, then\n"
      "                                      accept (answer HTTP 200 with http) until <maxMs>\n"
      "norvchild stdin                       \"ready\", read standard input to its end, exit 3\n"
      "norvchild crash                       end as a program with a fault does (see EndByFault)\n"
      "norvchild window <code> <maxMs>       \"ready\", then exit <code> when its hidden window is\n"
      "                                      closed (Windows; Linux: exit 0 at once)\n"
      "norvchild stubborn <ms>               \"ready\", then ignore polite stops for <ms>\n"
      "norvchild signals <file> <maxMs>      \"ready\" in <file>, then a line there per signal or\n"
      "                                      console event it gets (see RecordSignals), until <maxMs>\n"
      "norvchild pidfile <file> <maxMs>      write own pid to <file>, wait for a polite stop\n"
      "norvchild kill <file>                 kill the process whose pid <file> holds, wait for its end\n"
      "norvchild grandchild <file> <maxMs>   start 'pidfile' in our group, print grandchild=<pid>, exit\n"
      "norvchild supervisor <file> <maxMs> [close|nojob]\n"
      "                                      join the supervisor-wide job (not with nojob), start\n"
      "                                      'pidfile' detached, print child=<pid>, close the job\n"
      "                                      when asked and print \"closed\", then sleep\n"
      "norvchild family <folder> <maxMs> [nojob]\n"
      "                                      join the supervisor-wide job (not with nojob), start\n"
      "                                      <folder>family.sh and run <folder>leave.sh (each given\n"
      "                                      our path and the folder), print a= b= c= d= from the\n"
      "                                      pid files they leave there and \"ready\", then sleep\n",
      stderr);
  return 2;
}

// Flushes after each write, so a parent reading the pipe sees each text as soon as it is written,
// not only when the child exits.
void Write(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// Gives the byte at offset i. i*31 alone would repeat every 256 bytes, so i>>12 shifts the pattern
// every 4096 bytes. For example, offset 1 gives 31 and offset 4096 gives 1, so a reader can
// recompute any byte from its position.
unsigned char PatternByte(std::size_t i) { return static_cast<unsigned char>((i * 31 + (i >> 12)) & 0xFF); }

int WriteBytes(std::size_t count, int code) {
  std::vector<char> block(65536);
  for (std::size_t done = 0; done < count;) {
    std::size_t n = std::min(block.size(), count - done);
    // Offsets continue from done, so the pattern runs on across blocks instead of restarting every
    // 64 KiB.
    for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<char>(PatternByte(done + i));
    // A short write ends the child with 3 instead of the requested code.
    if (std::fwrite(block.data(), 1, n, stdout) != n) return 3;
    done += n;
  }
  std::fflush(stdout);
  return code;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The pid a 'pidfile' child wrote, waiting up to 20 s for it.
std::string AwaitPidFile(const std::string& file) {
  // Polls every 10 ms, 2000 times, and returns the file's first whitespace-separated word. If the
  // file stays absent or empty, it returns "none" after about 20 s, which callers print in place
  // of a pid.
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(file);
    std::string pid;
    if (in >> pid) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "none";
}

// Text lines of `len` bytes (newline included) at full speed, written in
// blocks of 64 KiB, as a busy logging program would.
int WriteLines(std::size_t total, int len, int code) {
  // Lengths below 2 are raised to 2, so each line holds at least one x before its newline.
  if (len < 2) len = 2;
  std::string block;
  // The block holds as many whole lines as fit in 65536 bytes: with len 100 that is 655 lines,
  // 65500 bytes.
  while (block.size() + static_cast<std::size_t>(len) <= 65536) {
    block.append(static_cast<std::size_t>(len - 1), 'x');
    block += '\n';
  }
  for (std::size_t done = 0; done < total;) {
    // The last write is cut to what remains, so the output can end mid-line. For example, total
    // 150 with len 100 writes one line, then 50 bytes with no newline.
    std::size_t n = std::min(block.size(), total - done);
    if (std::fwrite(block.data(), 1, n, stdout) != n) return 3;
    std::fflush(stdout);
    done += n;
  }
  return code;
}

// A steady, chatty program: one numbered line per period.
int Tick(int periodMs, int count, int code) {
  // A count of zero or less never ends the loop, so only something from outside ends the child.
  for (long i = 1; count <= 0 || i <= count; ++i) {
    Write(stdout, "tick " + std::to_string(i) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
  }
  return code;
}

int WritePidAndWait(const std::string& file, int maxMs) {
  // The stop handler is set before the pid appears, so a stop sent as soon as a reader sees the
  // pid is not missed.
  PreparePoliteStop();
  std::string temp = file + "." + std::to_string(CurrentProcessId()) + ".tmp";  // two of us may write one file
  std::ofstream(temp) << CurrentProcessId() << "\n";
  std::filesystem::rename(temp, file);  // readers never see half a number
  // The result is ignored, so the child exits 0 whether the stop came or maxMs ran out.
  WaitForPoliteStop(maxMs);
  return 0;
}

int StartGrandchild(const std::string& self, const std::string& file, const std::string& maxMs) {
  // A non-zero result gives exit code 4. Otherwise this process prints the grandchild's pid and
  // ends, leaving that pidfile child running.
  int r = RunCommand(Quoted(self) + " pidfile " + Quoted(file) + " " + maxMs, false, "", RfBit(rfShareConsole));
  if (r != 0) return 4;
  Write(stdout, "grandchild=" + AwaitPidFile(file) + "\n");
  return 0;
}

int ActAsSupervisor(const std::string& self, const std::string& file, int maxMs, const std::string& how) {
  TJobHandle job;
  // With nojob, the handle stays default-made and no job is joined. A failed join gives exit code
  // 5.
  if (how != "nojob") {
    job = JoinSupervisorJob();
    if (!job) return 5;
  }
  if (RunCommand(Quoted(self) + " pidfile " + Quoted(file) + " " + std::to_string(maxMs), false, "", 0) != 0) return 4;
  Write(stdout, "child=" + AwaitPidFile(file) + "\n");
  // Only close ends the job before the sleep, so a test can compare a child whose job was closed
  // with one whose job is still held.
  if (how == "close") {
    job.Close();
    Write(stdout, "closed\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(maxMs));
  return 0;
}

// A supervisor whose programs leave descendants of several kinds behind.
int ActAsFamilySupervisor(const std::string& self, const std::string& folder, int maxMs, const std::string& how) {
  TJobHandle job;
  if (how != "nojob") {
    job = JoinSupervisorJob();
    if (!job) return 5;
  }
  // Each script gets this program's path and the folder, both quoted, as its two arguments.
  std::string args = " " + Quoted(self) + " " + Quoted(folder);
  // family.sh runs first and leave.sh after it; a non-zero result from either ends the child with
  // 4.
  if (RunCommand("/bin/sh " + Quoted(folder + "family.sh") + args, false, "", 0) != 0) return 4;
  if (RunCommand("/bin/sh " + Quoted(folder + "leave.sh") + args, true, "", 0) != 0) return 4;
  // Waits for a.pid through d.pid in that order, each for up to 20 s, and prints none for a file
  // that never appears.
  for (const char* kind : {"a", "b", "c", "d"})
    Write(stdout, std::string(kind) + "=" + AwaitPidFile(folder + kind + ".pid") + "\n");
  Write(stdout, "ready\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(maxMs));
  return 0;
}

// A server that takes a while before it listens, as a database that replays
// its journal first would.
int ListenLate(int port, int delayMs, int maxMs, bool http) {
  // Sleeps before binding, so connections to the port are refused for delayMs.
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  TTcpListener listener;
  // A port that cannot be bound ends the child with 6.
  if (!listener.Listen(static_cast<std::uint16_t>(port))) return 6;
  Write(stdout, "listening\n");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (std::chrono::steady_clock::now() < end) {
    // Accept waits at most 200 ms, so the deadline is rechecked at least that often even when no
    // client comes.
    TTcpConnection client = listener.Accept(200);
    if (!client.IsOpen() || !http) continue;
    std::string request;
    char buffer[1024];
    // Reads until the blank line that ends the head, a failed read or a 2000 ms wait. The request
    // itself is never inspected.
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = client.Read(buffer, sizeof buffer, 2000);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // Content-Length 2 matches the ok body, and Connection: close tells the client the connection
    // ends after it.
    client.WriteAll("HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", 2000);
  }
  return 0;
}

// A program that ends at the end of its input, as a development server does.
int ReadInputToEnd() {
  Write(stdout, "ready\n");
  char buffer[256];
  // fread returns 0 at the end of input or on an error, and either ends the loop.
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
  Write(stdout, "end of input\n");
  // Exit code 3 lets a test tell an end by input apart from an end by stop.
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  // Called before any mode writes to stdout or stderr.
  SetBinaryStdio();
  if (argc < 2) return Usage();
  std::string mode = argv[1];
  // The console-event helper of the launcher tests' stops.
  if (mode == ConsoleEventArgument && argc == 4) return RunConsoleEventHelper(argv[2], argv[3]);
  // A missing argument becomes an empty text, or the fallback for numbers. atoi turns a
  // non-numeric argument into 0.
  auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
  auto num = [&](int i, int fallback) { return i < argc ? std::atoi(argv[i]) : fallback; };
  if (mode == "print") {
    for (int i = 3; i < argc; ++i) Write(stdout, arg(i) + "\n");
    return num(2, 0);
  }
  if (mode == "stderr") {
    Write(stderr, arg(3) + "\n");
    return num(2, 0);
  }
  if (mode == "bytes") return WriteBytes(std::strtoull(arg(2).c_str(), nullptr, 10), num(3, 0));
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(num(2, 1000)));
    return num(3, 0);
  }
  if (mode == "exit") return num(2, 0);
  if (mode == "lines") return WriteLines(std::strtoull(arg(2).c_str(), nullptr, 10), num(3, 100), num(4, 0));
  if (mode == "tick") return Tick(num(2, 1000), num(3, 0), num(4, 0));
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) Write(stdout, "[" + arg(i) + "]\n");
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      Write(stdout, value ? arg(i) + "=" + value + "\n" : arg(i) + "!\n");
    }
    return 0;
  }
  if (mode == "cwd") {
    Write(stdout, std::filesystem::current_path().string() + "\n");
    return 0;
  }
  if (mode == "console") {
    Write(stdout, HasConsole() ? "console=1\n" : "console=0\n");
    return 0;
  }
  if (mode == "polite") {
    PreparePoliteStop();
    Write(stdout, "ready\n");
    // The given code is returned only when a polite stop arrived; if maxMs runs out, the child
    // exits 0.
    return WaitForPoliteStop(num(3, 30000)) ? num(2, 0) : 0;
  }
  if (mode == "graceful") {
    PreparePoliteStop();
    Write(stdout, "ready\n");
    if (!WaitForPoliteStop(num(3, 30000))) return 0;
    Write(stdout, "graceful\n");  // its last words still reach the pipe
    return num(2, 0);
  }
  if (mode == "window") {
    // ready is printed from the callback given to WaitForWindowClose. A timeout exits 0.
    if (!WaitForWindowClose(num(3, 30000), [] { Write(stdout, "ready\n"); })) return 0;
    Write(stdout, "closed\n");
    return num(2, 0);
  }
  if (mode == "stubborn") {
    IgnorePoliteStop();
    Write(stdout, "ready\n");
    SleepIgnoringPoliteStop(num(2, 30000));
    return 0;
  }
  if (mode == "signals") {
    RecordSignals(arg(2), num(3, 30000));
    return 0;
  }
  if (mode == "listen") return ListenLate(num(2, 0), num(3, 0), num(4, 30000), arg(5) == "http");
  if (mode == "stdin") return ReadInputToEnd();
  if (mode == "crash") EndByFault();
  if (mode == "pidfile") return WritePidAndWait(arg(2), num(3, 30000));
  if (mode == "kill") {
    // If the pid file never appears, the text none parses to pid 0.
    unsigned long pid = std::strtoul(AwaitPidFile(arg(2)).c_str(), nullptr, 10);
    // Exit code 3 means the kill failed, and 4 that the process had not ended within the wait.
    if (!KillHard(pid)) return 3;
    return WaitForProcessEnd(static_cast<TProcessId>(pid), 20) ? 0 : 4;
  }
  if (mode == "grandchild") return StartGrandchild(argv[0], arg(2), arg(3));
  if (mode == "supervisor") return ActAsSupervisor(argv[0], arg(2), num(3, 30000), arg(4));
  if (mode == "family") return ActAsFamilySupervisor(argv[0], arg(2), num(3, 30000), arg(4));
  // Any other mode prints the usage and exits 2.
  return Usage();
}
