// The handle the POSIX opens give (file_open_posix.cpp) and the calls on it
// take (file_io_posix.cpp). Included by those two files only.
#ifndef NELVO_PLATFORM_OPEN_FILE_POSIX_H_
#define NELVO_PLATFORM_OPEN_FILE_POSIX_H_

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/file_space_posix.h"
#include "platform/win32_types.h"

// The file's position and length are kept here rather than asked of the
// system: once nelvo holds the file for its writes, and has found it as it
// was at the open, they change only through this handle, and the calls that
// would ask cost more than the small files they are made for. Until then
// only a check that must know the file as it now stands asks again
// (GetFileSizeNow).
struct OpenFile {
  int Fd;
  off_t Position;
  off_t Size;         // the length the handle gives the file
  off_t Stored;       // the length the file has on disk: less while lengthening
                      // is left to the writes that follow
  off_t HeldTo;       // the end of the blocks reserved for the file, which may
                      // lie past its stored length
  FileBlocks Blocks;  // as the open found them, with the stored length
  ino_t Inode;
  nlink_t Links;
  bool InHand;  // noted as held by one of the run's threads
};

inline OpenFile* AsFile(HANDLE h) {
  return static_cast<OpenFile*>(h);
}

// Gives the file on disk the length the handle gives it; false, with the
// error, when it cannot.
bool StoreLength(OpenFile* file);

#endif  // NELVO_PLATFORM_OPEN_FILE_POSIX_H_
