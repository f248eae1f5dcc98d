#include "support/wait_watch.h"

#include <gtest/gtest.h>

namespace {

TEST(WaitWatchTest, HalfTheFilesSampledWaitingMeansTheDisk) {
  struct Case {
    uint32_t Sampled, Waited;
    bool Disk;
  } const cases[] = {
      {0, 0, false},   // nothing yet
      {7, 7, false},   // too few to judge
      {8, 0, false},   // a tree in the cache
      {8, 3, false},   // a lock waited for now and then
      {8, 4, true},    // half
      {8, 8, true},    // a cold disk
      {20, 9, false},  // a judgement taken late counts all it saw
      {20, 10, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FilesWaitForTheDisk(c.Sampled, c.Waited), c.Disk)
        << c.Sampled << " sampled, " << c.Waited << " waited";
}

}  // namespace
