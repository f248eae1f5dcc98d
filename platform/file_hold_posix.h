// Holding a file open on Linux against every other opener, as Windows holds
// a file opened with no sharing: what HoldForRewrite (file_open_posix.cpp) asks
// of the system. Called on the thread that does the file, on a file it has
// opened for the rewrite and holds against the programs that lock (flock)
// already.
#ifndef NELVO_PLATFORM_FILE_HOLD_POSIX_H_
#define NELVO_PLATFORM_FILE_HOLD_POSIX_H_

// Holds the file open on fd with a write lease, granted only while no other
// open of the file exists: while it is held every other open waits (or,
// asked not to wait, fails) until nelvo lets the file go. Breaking the
// lease, the system tells nelvo with SIGIO; the file is finished and closed
// at once in any case.
//
// 0 when held, and where no lease can be had (a file of another user
// without CAP_LEASE, a file system without leases), the flock alone holding
// it; EAGAIN when the file is open elsewhere and is not to be rewritten.
int HoldAgainstOpeners(int fd);

#endif  // NELVO_PLATFORM_FILE_HOLD_POSIX_H_
