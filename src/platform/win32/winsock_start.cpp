/*
 * Starts Winsock 2.2 once per process; concurrent first callers wait in call_once, and every call
 * returns the outcome of that single start.
 */
#include "platform/win32/winsock_start.h"

#include <winsock2.h>
#include <windows.h>

#include <mutex>

#include "base/log.h"

namespace norv::win32 {

bool StartWinsockOnce() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 2), &data);
    started = rc == 0;
    if (!started) PlatformLogF(llError, "WSAStartup failed with error %", rc);
  });
  return started;
}

}  // namespace norv::win32
