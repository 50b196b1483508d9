// The event log is written through the system's event source and cannot be
// read back by the test here: the entries are checked through the interface.
#include "common/system_log_listener.h"

namespace norv::test {

std::unique_ptr<TSystemLogListener> TSystemLogListener::Start(std::string& whyNot) {
  whyNot = "the event log is not read back on this system";
  return nullptr;
}

}  // namespace norv::test
