// The program's own daemon: the supervisor, told where the program lives,
// and the definition class it loads (a sub-service with two more keys).
#pragma once

#include <string>

#include "supervisor/sub_service.h"
#include "supervisor/supervisor.h"

namespace norv {

/// One sub-service definition of this program: the standard keys plus two
/// paths a definition may state, usable as %ConfigFilename% and
/// %NorvBaseDir% in its own texts.
class TNorvDaemonService : public TSubService {
 public:
  std::string ConfigFilename;
  std::string NorvBaseDir;

  const TPropTable& Properties() const override;
};

/// The supervisor as the entry builds it. The verbs of the supervisor are
/// inherited as they are: a verb the supervisor handled ends the command line
/// (no help text follows its output, and /retry or /resume never fall through
/// to the daemon's own matching).
class TNorvDaemon : public TSupervisor {
 public:
  /// `workPath` empty: the work folder is ExeFolder; otherwise it is created
  /// (Exception on failure). The settings are <work>/services/<exeName>.settings,
  /// never written; the log goes to `logFolder` (created) or the work folder.
  /// `configFile` is accepted and not used. `baseFolder` empty: ExeFolder.
  TNorvDaemon(const std::string& configFile, const std::string& exeName, const std::string& workPath,
              const std::string& logFolder, const std::string& baseFolder);
  /// Stops and ends the runners while this object is whole: a runner thread
  /// still calling the supervisor's virtual hooks must not meet a half-destroyed
  /// object.
  ~TNorvDaemon() override;

  /// The installation root: the norv_base_dir parameter or ExeFolder.
  std::string NorvBaseDir;
};

}  // namespace norv
