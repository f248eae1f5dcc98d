// A POSIX file time as the undo journal keeps it: its seconds, and its
// nanoseconds with whether it is known in the top bit. No system call: the
// in-memory platform of the tests shares it.
#include "platform/journal.h"

void TimeToBits(const FILETIME& time, uint64_t bits[2]) {
  bits[0] = uint64_t(time.Seconds);
  bits[1] = uint64_t(time.Nanoseconds) | (time.Known ? uint64_t(1) << 63 : 0);
}

FILETIME TimeFromBits(const uint64_t bits[2]) {
  FILETIME time;
  time.Seconds = int64_t(bits[0]);
  time.Nanoseconds = int64_t(bits[1] & ~(uint64_t(1) << 63));
  time.Known = (bits[1] >> 63) != 0;
  return time;
}
