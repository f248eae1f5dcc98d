#include "support/thread_count.h"

#include <gtest/gtest.h>

namespace {

const uint64_t MiB = uint64_t(1) << 20;

TEST(ThreadCountTest, ProcessorsLimitsAndHands) {
  struct Case {
    ThreadRoom Room;
    int ForProcessors, ForWaits;
  } const cases[] = {
      {{1, 0, 256}, 1, 12},  // one processor still waits in parallel
      {{4, 0, 256}, 4, 12},
      {{6, 0, 256}, 6, 12},
      {{64, 0, 256}, 6, 12},        // past six, the walk is what they wait for
      {{0, 0, 256}, 1, 12},         // none counted: one
      {{8, 512 * MiB, 256}, 2, 2},  // ulimit -v: 256 MiB a thread
      {{8, 200 * MiB, 256}, 1, 1},
      {{8, 4096 * MiB, 256}, 6, 12},
      {{8, 0, 30}, 6, 12},  // descriptors: two files a thread
      {{8, 0, 20}, 6, 6},
      {{8, 0, 8}, 1, 1},  // too few for six: the walk alone
      {{8, 0, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadsForProcessors(c.Room), c.ForProcessors)
        << c.Room.Processors << " processors, " << c.Room.AddressSpace
        << " bytes, " << c.Room.FilesInHand << " in hand";
    EXPECT_EQ(ThreadsForWaits(c.Room), c.ForWaits)
        << c.Room.Processors << " processors, " << c.Room.AddressSpace
        << " bytes, " << c.Room.FilesInHand << " in hand";
  }
}

}  // namespace
