// Winsock's one-time start for the whole process.
#pragma once

namespace norv::win32 {

/// WSAStartup once per process, never undone: other threads may still hold
/// sockets while the process ends. False (logged) when it failed.
bool StartWinsockOnce();

}  // namespace norv::win32
