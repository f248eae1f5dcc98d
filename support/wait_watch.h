// Whether a run's files wait for the disk (or a network) rather than for
// the processors: of a few files sampled, how many waited while they were
// done. The readings are the caller's; nothing here reads one.
#ifndef NELVO_SUPPORT_WAIT_WATCH_H_
#define NELVO_SUPPORT_WAIT_WATCH_H_

#include <cstdint>

// One file in this many is sampled on each thread that does files: the
// thread's waits read before and after it (two system calls).
constexpr uint64_t SampleEvery = 8;

// How many sampled files one judgement takes.
constexpr uint32_t FilesJudgedAtOnce = 8;

// Whether the `done`th file on a thread (counted from 0) is sampled.
inline bool Sampled(uint64_t done) {
  return done % SampleEvery == 0;
}

// Of `sampled` files, `waited` waited: whether the files wait for the disk.
// Fewer than FilesJudgedAtOnce say nothing yet.
bool FilesWaitForTheDisk(uint32_t sampled, uint32_t waited);

#endif  // NELVO_SUPPORT_WAIT_WATCH_H_
