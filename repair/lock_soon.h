// Taking the lock the walk's thread and the workers share.
#ifndef NELVO_REPAIR_LOCK_SOON_H_
#define NELVO_REPAIR_LOCK_SOON_H_

#include <mutex>

// A pause of a few nanoseconds in a thread's wait for another, which keeps
// its looks off the other's cache line.
inline void PauseBriefly() {
  for (volatile int pause = 0; pause < 16; pause = pause + 1) {
  }
}

// The lock taken, after `tries` tries, a few microseconds for every 200,
// before sleeping on it: each holder keeps it for a few list operations
// only, and a thread that sleeps for one costs the holder a system call to
// wake it as it lets go. Among files of a few kilobytes those wake-ups were
// a tenth of the walk's thread, which every worker waits for. 2,000 tries
// took the warm clean trees 0.93-0.97 of the time 200 took on 15
// processors, and as long on one or two, where a holder is seldom stopped
// with the lock held.
inline std::unique_lock<std::mutex> LockSoon(std::mutex& lock,
                                             int tries = 2000) {
  for (; tries > 0; --tries) {
    if (lock.try_lock())
      return std::unique_lock<std::mutex>(lock, std::adopt_lock);
    PauseBriefly();
  }
  return std::unique_lock<std::mutex>(lock);
}

#endif  // NELVO_REPAIR_LOCK_SOON_H_
