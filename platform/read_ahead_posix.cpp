// Read-ahead for Linux: threads of its own that have the kernel fetch the
// files and folders the walk will come to next. Only what no user can see
// belongs here: no lock, no write, no output, no time moved, nothing opened
// but folders and regular files, and the hints' memory taken on the walk's
// thread alone. Every effect of a run stays on the walk's thread, in the
// file services (file_open_posix.cpp and the files beside it).
//
// This file is the walk's side: whether the walk waits for the disk, and so
// whether read-ahead starts at all. The hints wait in
// read_ahead_queue_posix.cpp, the threads that follow them up are in
// read_ahead_fetchers_posix.cpp, and read_ahead_cache_probe_posix.cpp tells
// them whether a tree is in the cache already.
#include "platform/read_ahead_posix.h"

#include <time.h>

#include <atomic>
#include <cstdint>

#include "platform/read_ahead.h"
#include "platform/read_ahead_fetchers_posix.h"

namespace {

// Whether the walk waits for the disk, told by its own pace, on its own
// thread. From the cache a file costs the walk some microseconds and a
// folder's listing some tens, from the disk each a hundred or more; until
// the walk is slower than that twice in a row, no fetcher is started and a
// hint costs a look at the clock.
const long long SlowFile = 25000;     // nanoseconds
const long long SlowFolder = 250000;  // nanoseconds

class Pace {
 public:
  void Start(char* const* masks, int32_t count) {
    Masks = masks;
    MaskCount = count;
    Since = Now();
  }

  // `files` are the files the walk is handed with this hint, to work on
  // before the next.
  bool Slow(int32_t files) {
    if (Started) return true;
    const long long now = Now();
    SlowOnes = now - Since > SlowFolder + SlowFile * Handed ? SlowOnes + 1 : 0;
    if (SlowOnes == 2) {
      Started = true;
      StartFetchers(Masks, MaskCount);
      return true;
    }
    Since = now;
    Handed = files;
    return false;
  }

  // Asked by every thread that does files, set by the walk's.
  std::atomic<bool> Started{false};

 private:
  static long long Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }

  char* const* Masks = nullptr;
  int32_t MaskCount = 0;
  long long Since = 0;
  int32_t Handed = 0;
  int SlowOnes = 0;
};

Pace WalkPace;

}  // namespace

void ReadAheadMasks(char* const* masks, int32_t count) {
  WalkPace.Start(masks, count);
}

void ReadAheadFiles(const char* folder, char* const* names, int32_t count) {
  if (WalkPace.Slow(count)) HintFiles(folder, names, count);
}

void ReadAheadFolders(const char* folder, char* const* names, int32_t count) {
  if (WalkPace.Slow(0)) HintFolders(folder, names, count);
}

void ReadAheadEnd() {
  if (WalkPace.Started) StopFetchers();
}

void KeepFetchersOff(dev_t device, ino_t inode) {
  if (WalkPace.Started) WaitForFetchersOff(device, inode);
}
