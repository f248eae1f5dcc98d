// A run's files on several threads, on Windows: how many threads, and the
// listed folder each checks its opens against. A file another thread of
// the run holds under another name is met as another program's brief hold
// (win32_files.cpp tries it again); the rewrite meets such a file again in
// its turn (MayHaveOtherNames).
#include <memory>
#include <new>

#include "platform/file_threads.h"
#include "platform/state_win32.h"
#include "platform/tree_guard_win32.h"
#include "support/thread_count.h"

namespace {

// The processors the process may run on. Where it spans processor groups
// (more than 64 processors), the affinity masks it is given are zero, and
// every processor of every group is its to run on.
unsigned ProcessorsAllowed() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) &&
      process != 0) {
    unsigned processors = 0;
    for (; process != 0; process &= process - 1) ++processors;
    return processors;
  }
  const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return all == 0 ? 1 : unsigned(all);
}

ThreadRoom RoomForThreads() {
  // The address space of a 64-bit process is no limit on its threads.
  return {ProcessorsAllowed(), 0, FilesInHandMost()};
}

}  // namespace

int FileThreadsWanted() {
  return ThreadsForProcessors(RoomForThreads());
}

// Windows gives a program no count of the waits of its threads
// (WaitsOfThisThread is 0), so the files are never found waiting for the
// disk, and the count stays the processors'.
int FileThreadsForWaits() {
  return FileThreadsWanted();
}

// A handle is no scarce thing on Windows.
int FilesInHandMost() {
  return 256;
}

std::shared_ptr<const ListedFolder> HoldListedFolder() try {
  return std::make_shared<const ListedFolder>(LastListedFolder());
} catch (const std::bad_alloc&) {
  return nullptr;
}

void OpenThrough(std::shared_ptr<const ListedFolder> folder) {
  ThreadState.Opens.Folder = std::move(folder);
}
