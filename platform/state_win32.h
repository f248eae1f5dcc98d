// The one owner of what the Windows file services keep from one call to the
// next. Which call leaves each part behind and which reads it is written in
// platform/platform_state.h, beside the call that forgets it all. Included
// by platform/ files only.
#ifndef NELVO_PLATFORM_STATE_WIN32_H_
#define NELVO_PLATFORM_STATE_WIN32_H_

#include <memory>

#include "platform/file_threads.h"
#include "platform/tree_guard_win32.h"
#include "support/tree_guard.h"

struct Win32CallState {
  // The folders the walk is in: the listings' (CheckFolder's) and, for the
  // last of them, the opens'.
  TreeGuard<PlaceMark> Guard{PathStyle::Windows};
  // The last folder the guard took in, whose path and place every one of
  // the guard's marks is a length in.
  std::shared_ptr<const EnteredFolder> Entered;
};

extern Win32CallState CallState;

// What OpenThrough leaves for the opens that follow on the same thread: the
// folder they are checked against.
struct Win32Opener {
  std::shared_ptr<const ListedFolder> Folder;
};

// What each thread keeps on its own: the threads that do a run's files open
// through the folders the walk holds for them (file_threads.h).
struct Win32ThreadState {
  Win32Opener Opens;
};

extern thread_local Win32ThreadState ThreadState;

#endif  // NELVO_PLATFORM_STATE_WIN32_H_
