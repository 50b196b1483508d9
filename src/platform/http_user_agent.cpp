// The name both HTTP clients give the servers they call.
#include "build_version.h"
#include "platform/http_client.h"

namespace norv {

std::string HttpUserAgent() { return std::string("norvsvc/") + NORV_VERSION_TEXT; }

}  // namespace norv
