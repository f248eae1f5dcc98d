// The write lease that holds a file against every other opener on Linux,
// and the waits that tell an opener that will soon let go from one that
// holds the file (file_hold_posix.h). Nothing else is asked of the file.
#include "platform/file_hold_posix.h"

#include <errno.h>
#include <fcntl.h>

#include <ctime>

namespace {

int AskLease(int fd) {
  return fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 0 : errno;
}

}  // namespace

int HoldAgainstOpeners(int fd) {
  int code = AskLease(fd);
  // The other open may be another run's, which has just lost the flock and
  // closes the file at once: it is given some milliseconds.
  for (long wait = 500000; code == EAGAIN && wait <= 8000000; wait *= 2) {
    const timespec pause = {0, wait};
    nanosleep(&pause, nullptr);
    code = AskLease(fd);
  }
  // Open elsewhere: the file is not rewritten. Where no lease can be had,
  // the flock alone holds it, against the programs that lock.
  return code == EAGAIN ? code : 0;
}
