// Room on disk for a rewrite, on POSIX systems: what the file system must
// hold ready before the first byte of a file is written over, and when it
// takes the writes. Used by file_io_posix.cpp, file_open_posix.cpp and
// list_ahead_posix.cpp.
#ifndef NELVO_PLATFORM_FILE_SPACE_POSIX_H_
#define NELVO_PLATFORM_FILE_SPACE_POSIX_H_

#include <sys/types.h>
#include <time.h>

#include "platform/file_io.h"

// What the open's fstat told about a file's blocks, and its length now.
struct FileBlocks {
  dev_t Device;
  off_t Length;         // on disk
  off_t Allocated;      // the bytes of the blocks the file held
  blksize_t BlockSize;  // the file system's block
  timespec LastWrite;
  bool Untouched;  // nothing written or cut since, so LastWrite is its own
};

// The file system of the last file looked at below, and what it refused: a
// tree is mostly on one, and its files then cost no more calls than they
// need. One is kept in the platform's state (state_posix.h).
struct VolumeSeen {
  bool Known = false;
  dev_t Device = 0;
  unsigned long Type = 0;
  bool UnshareRefused = false;
  bool ReserveRefused = false;
};

// Makes sure that the file's first `length` bytes can all be written, over
// the bytes it has and past them, without running out of space: its holes
// and its new tail are reserved, its shared blocks unshared, and where the
// file system may still need fresh blocks for an overwrite (copy on write),
// the space free must hold the whole new content. The file keeps its length;
// the writes that follow give it the new one.
//
// 0 when done; *reservedPast then tells whether blocks past the file's end
// are held for it, which a cut back to its old length must give back.
// Otherwise the errno (ENOSPC when the space is not there), with the file's
// bytes and length as they were, and its last-write time while Untouched.
int ReserveRewrite(int fd, const FileBlocks& file, off_t length,
                   bool* reservedPast);

// What ReserveRewrite of the file to `length` would take of the space
// free, by the same rules (RoomForLengthening in file_io.h).
RoomAsked RoomTakenBy(int fd, const FileBlocks& file, off_t length);

// ServedElsewhere (support/file_systems.h) for the file system of fd, on
// device: it may take writes later than they are made. A volume already looked
// at by the same thread costs no call.
bool WritesTakenLater(int fd, dev_t device);

// Whether the file system of fd, on device, is one whose files' lengths are
// its own: a local one, named, whose reads end where the file ends, never
// at a length a client kept. A volume already looked at by the same thread
// costs no call.
bool LengthIsItsOwn(int fd, dev_t device);

// Whether the file system of fd, on device, shows that a file has other
// names: its link count, and one identity under every name. A volume
// already looked at by the same thread costs no call.
bool OtherNamesShown(int fd, dev_t device);

#endif  // NELVO_PLATFORM_FILE_SPACE_POSIX_H_
