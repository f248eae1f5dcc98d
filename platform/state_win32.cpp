// What the Windows file services keep between calls, and the call that
// forgets it. The state itself is described in platform_state.h; the last
// error is the system's, and the interrupt noted belongs to the process.
#include "platform/state_win32.h"

#include "platform/platform_state.h"

Win32CallState CallState;
thread_local Win32ThreadState ThreadState;

void ForgetPlatformState() {
  CallState = Win32CallState();
  ThreadState = Win32ThreadState();
}
