// A program started with its standard output on a pipe that the test holds,
// to see what the program does when its console stops taking text or goes
// away; on Linux also with standard descriptors closed. Standard input and
// error are the null device. The program gets a process group of its own,
// so QuitProcess reaches it as it reaches a launched program.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_stop.h"

namespace norv::test {

struct TPipedStart {
  std::vector<std::string> Args;  ///< the program's path, then its arguments
  std::string WorkDir;
  bool FillPipe = false;       ///< fill the pipe first: the program's first write finds it full
  std::vector<int> ClosedStd;  ///< descriptors among 0, 1, 2 left closed (Linux only)
};

class TPipedProgram {
 public:
  explicit TPipedProgram(const TPipedStart& start);
  ~TPipedProgram();  ///< kills a program that still runs
  TPipedProgram(const TPipedProgram&) = delete;
  TPipedProgram& operator=(const TPipedProgram&) = delete;

  bool Started() const;
  TProcessId Pid() const;
  /// Reads the output until it holds `cue`, for timeoutMs at most; true when found.
  bool ReadUntil(std::string_view cue, int timeoutMs);
  /// What ReadUntil read so far.
  const std::string& Output() const;
  /// Closes our end of the pipe: from now on the program's writes find no reader.
  void CloseReader();
  /// The exit code once the program has ended, waiting timeoutMs at most
  /// (Linux: 128+N after a death by signal N); nothing while it still runs.
  std::optional<int> WaitForExit(int timeoutMs);

  struct TImpl;

 private:
  std::unique_ptr<TImpl> Impl_;
};

}  // namespace norv::test
