// What the POSIX file services keep between calls, and the call that forgets
// it. The state itself is described in platform_state.h; the read-ahead's
// fetchers and the interrupt noted belong to the process and stay.
#include "platform/state_posix.h"

#include "platform/platform_state.h"

PosixCallState CallState;

void ForgetPlatformState() {
  CallState = PosixCallState();
}
