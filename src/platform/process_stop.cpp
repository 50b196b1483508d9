#include "platform/process_stop.h"

namespace norv {

std::atomic<std::int32_t> SoftStopTimeoutSeconds{5};
std::atomic<TSoftStopMethods> SoftStopMethods{SoftStopAllMethods};

}  // namespace norv
