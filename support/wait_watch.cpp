#include "support/wait_watch.h"

// Half: a file read from the cache never waits (a tree of 20,000 small
// files, warm: 2 waits in the whole run), one read from a cold disk nearly
// always does (17,895 waits); a file that waited for a lock now and then
// does not tip it.
bool FilesWaitForTheDisk(uint32_t sampled, uint32_t waited) {
  return sampled >= FilesJudgedAtOnce && uint64_t(waited) * 2 >= sampled;
}
