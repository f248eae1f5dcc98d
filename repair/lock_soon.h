// Taking the lock the walk's thread and the workers share.
#ifndef NELVO_REPAIR_LOCK_SOON_H_
#define NELVO_REPAIR_LOCK_SOON_H_

#include <mutex>

// The lock taken, after `tries` tries, a few microseconds for every 200,
// before sleeping on it: each holder keeps it for a few list operations
// only, and a thread that sleeps for one costs the holder a system call to
// wake it as it lets go. Among files of a few kilobytes those wake-ups were
// a tenth of the walk's thread, which every worker waits for.
inline std::unique_lock<std::mutex> LockSoon(std::mutex& lock,
                                             int tries = 200) {
  for (; tries > 0; --tries) {
    if (lock.try_lock())
      return std::unique_lock<std::mutex>(lock, std::adopt_lock);
    // A short pause between tries keeps them off the holder's cache line.
    for (volatile int pause = 0; pause < 16; pause = pause + 1) {
    }
  }
  return std::unique_lock<std::mutex>(lock);
}

#endif  // NELVO_REPAIR_LOCK_SOON_H_
