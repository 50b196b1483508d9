// TPlaceholderDaemon: a stand-in for the program's daemon while the
// supervisor is not part of the build. It has the daemon's command line,
// folders and settings, and no work: Start and Stop only keep a flag.
#pragma once

#include <atomic>
#include <string>

#include "daemon/daemon.h"

namespace norv {

class TPlaceholderDaemon : public TDaemon {
 public:
  /// Same arguments as the program's daemon; `configFile` is not used.
  TPlaceholderDaemon(const std::string& configFile, const std::string& exeName, const std::string& workPath,
                     const std::string& logFolder, const std::string& baseFolder);
  ~TPlaceholderDaemon() override;

  void Start() override { Started = true; }
  void Stop() override { Started = false; }

  std::string NorvBaseDir;
  std::atomic<bool> Started{false};
};

}  // namespace norv
