// The parts of the job interface that read the same on both targets.
#include "platform/launcher.h"

namespace norv {

TJobHandle& TJobHandle::operator=(TJobHandle&& other) noexcept {
  if (this != &other) {
    Close();
    Native_ = other.Native_;
    other.Native_ = nullptr;
  }
  return *this;
}

TJobHandle JoinSupervisorJob() {
  TJobHandle job = CreateKillOnCloseJob(CurrentProcessId(), "CloseWithParent", false);
  if (job) AssignToJob(job, CurrentProcessId(), "CloseWithParent");
  return job;
}

}  // namespace norv
