// How many threads do a run's files, from what the platform says the
// process has: the rule both backends share. Plain logic with no system
// call; the backends read the processors and the limits.
#ifndef NELVO_SUPPORT_THREAD_COUNT_H_
#define NELVO_SUPPORT_THREAD_COUNT_H_

#include <cstdint>

// What the process has for the threads that do its files.
struct ThreadRoom {
  // The processors it may run on (at least 1 where none could be counted).
  unsigned Processors;
  // The bytes of address space it may take (ulimit -v); 0 for no limit.
  uint64_t AddressSpace;
  // How many files the threads may hold in hand at once (FilesInHandMost).
  int FilesInHand;
};

// The threads for a run whose files wait for the processors: one a
// processor, at most 6. 1 does the files on the walk's own thread.
int ThreadsForProcessors(const ThreadRoom& room);

// The threads for a run whose files wait for the disk or the network: at
// most 12, at least ThreadsForProcessors.
int ThreadsForWaits(const ThreadRoom& room);

#endif  // NELVO_SUPPORT_THREAD_COUNT_H_
