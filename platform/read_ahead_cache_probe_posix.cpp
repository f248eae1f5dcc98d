// The read-ahead's look at the system's cache on Linux, and the sampling of
// a tree found there (read_ahead_cache_probe_posix.h). It reads nothing and
// opens nothing: the file is the fetcher's, open already.
#include "platform/read_ahead_cache_probe_posix.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

// After this many files in a row found already in the cache, the tree is
// taken to be there as a whole, and only one hint in SampleEvery is followed
// up: waking a fetcher costs the walk's thread more than a warm file costs
// it to read.
const int CachedInARow = 64;
const unsigned SampleEvery = 16;

}  // namespace

#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif

// cachestat came with Linux 6.5; before it, every file is taken to be cold.
bool Cached(int fd, off_t length) {
  struct {
    uint64_t Offset;
    uint64_t Length;
  } range = {0, static_cast<uint64_t>(length)};
  struct {
    uint64_t Cached;
    uint64_t Dirty;
    uint64_t Writeback;
    uint64_t Evicted;
    uint64_t RecentlyEvicted;
  } pages;
  static const long pageSize = sysconf(_SC_PAGESIZE);
  if (syscall(__NR_cachestat, fd, &range, &pages, 0) != 0 || pageSize <= 0)
    return false;
  return pages.Cached >= uint64_t((length + pageSize - 1) / pageSize);
}

bool CacheProbe::Following() {
  return !Warm() || ++SinceSample % SampleEvery == 0;
}

bool CacheProbe::Found(bool cached) {
  if (!cached) {
    InARow = 0;
    TreeWarm.store(false, std::memory_order_relaxed);
    return false;
  }
  if (++InARow != CachedInARow) return false;
  TreeWarm.store(true, std::memory_order_relaxed);
  return true;
}
