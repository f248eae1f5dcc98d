// The one owner of what the POSIX file services keep from one call to the
// next. Which call leaves each part behind and which reads it is written in
// platform/platform_state.h, beside the call that forgets it all. Included
// by platform/ files only.
#ifndef NELVO_PLATFORM_STATE_POSIX_H_
#define NELVO_PLATFORM_STATE_POSIX_H_

#include <memory>

#include "platform/file_space_posix.h"
#include "platform/file_threads_posix.h"
#include "platform/folder_read_posix.h"
#include "platform/tree_guard_posix.h"
#include "platform/win32_types.h"
#include "support/tree_guard.h"

struct PosixCallState {
  // The folders the walk is in: the listings' (ReadFolder's).
  TreeGuard<FolderId> Guard{PathStyle::Posix};
  // The last folder read, and whether its entries may serve the listings
  // after it: the listings' and the opens'.
  std::shared_ptr<const FolderRead> LastRead;
  bool LastReadServes = false;
  // GetLastError's.
  DWORD LastError = NO_ERROR;
  // The file system of the last file looked at: ReserveRewrite's and
  // WritesTakenLater's.
  VolumeSeen Volume;
  // The folder this thread's opens go through, and the run's own hold a
  // refused open waits for: OpenThrough's and CreateFileA's.
  Opener Opens;
};

extern thread_local PosixCallState CallState;

#endif  // NELVO_PLATFORM_STATE_POSIX_H_
