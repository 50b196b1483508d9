// The calling thread's window messages, for the waits that run on a thread
// with a message queue (platform-internal).
#pragma once

namespace norv::win32 {

/// Dispatches every pending message of the calling thread; true when one of
/// them was WM_QUIT (which is not dispatched, and ends the caller's wait).
bool DispatchThreadMessages();

}  // namespace norv::win32
