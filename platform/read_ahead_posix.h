// What the read-ahead on Linux (read_ahead_posix.cpp) owes the walk's own
// opens: a fetcher's open of a file must never be why the walk finds that
// file open elsewhere. Called by each thread that does files.
#ifndef NELVO_PLATFORM_READ_AHEAD_POSIX_H_
#define NELVO_PLATFORM_READ_AHEAD_POSIX_H_

#include <sys/types.h>

// Waits until no fetcher holds the file (device, inode) open, and keeps
// every fetcher off it until the same thread's next call; returns at once
// when no fetcher has been started.
void KeepFetchersOff(dev_t device, ino_t inode);

#endif  // NELVO_PLATFORM_READ_AHEAD_POSIX_H_
