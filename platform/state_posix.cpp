// What the POSIX file services keep between calls, and the call that forgets
// it. The state itself is described in platform_state.h; the list-ahead's
// thread and the interrupt noted belong to the process and stay.
#include "platform/state_posix.h"

#include "platform/platform_state.h"

// One for each thread: the threads that do a run's files each fail, and
// look at volumes, on their own, and open through the folders the walk
// holds for them (file_threads.h) rather than through the walk's last read.
thread_local PosixCallState CallState;

void ForgetPlatformState() {
  CallState = PosixCallState();
}
