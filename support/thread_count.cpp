#include "support/thread_count.h"

#include <algorithm>

namespace {

// With the folders read ahead of the walk, 6 threads took the benchmark's
// warm trees of small files in 0.36-0.55 of the floor's time against
// 0.47-0.56 with 4; with 8, the walk's own pace is what they wait for, and
// the threads only wake and sleep more (a clean tree took 1.3 times as long
// as with 6).
const unsigned ThreadsMost = 6;

// Where the files wait for the disk, a thread adds a read in flight, not a
// processor: 12 took the benchmark's cold trees on 15 processors in
// 0.68-0.74 of the time 6 took (16 and 24 no less), and as long on one.
const unsigned ThreadsForWaitsMost = 12;

// Each thread takes its stack and, in the C library, a heap of its own,
// which reserve some 72 MiB of address space before a byte is used; where
// the limit is so low that these would take what the files' blocks need,
// a run of one thread reads what a run of several could not.
const uint64_t AddressSpaceAThread = uint64_t(256) << 20;

unsigned ThreadsInAddressSpace(const ThreadRoom& room, unsigned most) {
  if (room.AddressSpace == 0) return most;
  return unsigned(
      std::min<uint64_t>(room.AddressSpace / AddressSpaceAThread, most));
}

// Each thread may keep its folder and its file open: a count that cannot
// keep two files in each thread's hand is no count at all.
bool HandsHold(const ThreadRoom& room, unsigned threads) {
  return room.FilesInHand >= 0 &&
         uint64_t(room.FilesInHand) >= 2 * uint64_t(threads);
}

}  // namespace

int ThreadsForProcessors(const ThreadRoom& room) {
  const unsigned wanted = std::max(
      1u, std::min(room.Processors, ThreadsInAddressSpace(room, ThreadsMost)));
  return HandsHold(room, wanted) ? int(wanted) : 1;
}

int ThreadsForWaits(const ThreadRoom& room) {
  const int wanted = ThreadsForProcessors(room);
  const unsigned most = ThreadsInAddressSpace(room, ThreadsForWaitsMost);
  return int(most) > wanted && HandsHold(room, most) ? int(most) : wanted;
}
