// Whether the files the read-ahead comes to on Linux are in the system's
// cache already, and what it makes of that: once file after file is found
// there, the tree is taken to be there as a whole, and only a sample of the
// walk's hints is followed up, to see whether that still holds. Included by
// the read-ahead's own files only.
//
// Cached is a look at one open file, from any thread. Of the probe, the
// walk's thread alone calls Following; the fetchers call Found, under the
// read-ahead's one lock (read_ahead_fetchers_posix.cpp); Warm is read by
// any thread without it.
#ifndef NELVO_PLATFORM_READ_AHEAD_CACHE_PROBE_POSIX_H_
#define NELVO_PLATFORM_READ_AHEAD_CACHE_PROBE_POSIX_H_

#include <sys/types.h>

#include <atomic>

// Whether the first `length` bytes of the file open on fd are in the cache
// already; false when the system cannot say. Unlike a read, it moves no
// time.
bool Cached(int fd, off_t length);

class CacheProbe {
 public:
  // Whether the walk's hint is followed up: every one while the tree is not
  // taken to be warm, one in a sample after.
  bool Following();

  // A fetcher has found a file it opened in the cache, or not; true when
  // the tree has just been taken to be warm, and the hints waiting are then
  // let go.
  bool Found(bool cached);

  bool Warm() const { return TreeWarm.load(std::memory_order_relaxed); }

 private:
  int InARow = 0;  // files found in the cache already, one after another
  std::atomic<bool> TreeWarm{false};
  unsigned SinceSample = 0;  // the walk's thread's own
};

#endif  // NELVO_PLATFORM_READ_AHEAD_CACHE_PROBE_POSIX_H_
