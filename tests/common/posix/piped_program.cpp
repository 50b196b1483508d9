/*
 * Runs the piped program on Linux with posix_spawn. The child's descriptor 1 gets the pipe's write
 * end, 0 and 2 get the null device, any listed in ClosedStd are closed instead, and the child
 * leads a new process group. The parent keeps only the read end in TImpl. ReadUntil polls that end
 * and appends to Output, WaitForExit reaps the child once and keeps its code, and the destructor
 * kills and reaps a child not yet reaped.
 */
#include "common/piped_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace norv::test {

struct TPipedProgram::TImpl {
  pid_t Pid = -1;
  int Read = -1;
  // Set once the child is reaped; after that its pid is neither waited for nor killed again.
  std::optional<int> ExitCode;
  std::string Output;
};

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Writes into the pipe until it takes no more, then makes it blocking again
// (the program shares the pipe's flags).
void FillUp(int fd) {
  // Non-blocking, so the write loop ends when the pipe is full instead of hanging.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string block(4096, '.');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

bool Closed(const TPipedStart& start, int fd) {
  return std::find(start.ClosedStd.begin(), start.ClosedStd.end(), fd) != start.ClosedStd.end();
}

}  // namespace

TPipedProgram::TPipedProgram(const TPipedStart& start) : Impl_(std::make_unique<TImpl>()) {
  int pipeEnds[2];
  // On failure the constructor returns with Pid -1, and Started is false. Both ends are
  // close-on-exec; the dup2 in the child makes a copy without that flag, so only descriptor 1
  // stays open in the program.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  Impl_->Read = pipeEnds[0];
  int write = pipeEnds[1];
  if (start.FillPipe) FillUp(write);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    if (Closed(start, fd))
      posix_spawn_file_actions_addclose(&actions, fd);
    else
      posix_spawn_file_actions_adddup2(&actions, fd == 1 ? write : null, fd);
  }
  if (!start.WorkDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.WorkDir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Process group 0 makes the child lead a group named by its own pid.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> argv;
  for (const std::string& a : start.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The child gets this process's environment unchanged.
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0) Impl_->Pid = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end, so the pipe reports end of file once the program's copy
  // closes.
  CloseFd(write);
  CloseFd(null);
}

TPipedProgram::~TPipedProgram() {
  // A child already reaped is not killed, since its pid may since be in use elsewhere.
  if (Started() && !Impl_->ExitCode) {
    kill(Impl_->Pid, SIGKILL);
    waitpid(Impl_->Pid, nullptr, 0);
  }
  CloseFd(Impl_->Read);
}

bool TPipedProgram::Started() const { return Impl_->Pid > 0; }
TProcessId TPipedProgram::Pid() const { return static_cast<TProcessId>(Impl_->Pid); }
const std::string& TPipedProgram::Output() const { return Impl_->Output; }
void TPipedProgram::CloseReader() { CloseFd(Impl_->Read); }

bool TPipedProgram::ReadUntil(std::string_view cue, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Impl_->Output.find(cue) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // After CloseReader the wait ends at once with false.
    if (left.count() <= 0 || Impl_->Read < 0) return false;
    pollfd p{Impl_->Read, POLLIN, 0};
    // A time-out or an interruption loops back to check the deadline again.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(Impl_->Read, buffer, sizeof buffer);
    if (n == 0) return false;  // the program closed its output
    if (n > 0) Impl_->Output.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

std::optional<int> TPipedProgram::WaitForExit(int timeoutMs) {
  if (!Started() || Impl_->ExitCode) return Impl_->ExitCode;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(Impl_->Pid, &status, WNOHANG);
    if (r == Impl_->Pid) {
      // A death by SIGKILL (9), for example, gives 137.
      Impl_->ExitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      return Impl_->ExitCode;
    }
    // EINTR is retried; any other error gives nothing.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace norv::test
