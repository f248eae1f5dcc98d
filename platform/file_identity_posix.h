// A file as the system knows it, whatever path or name it was reached by:
// what tells two names of one file (hard links) apart from two files.
// Included by platform/ files only.
#ifndef NELVO_PLATFORM_FILE_IDENTITY_POSIX_H_
#define NELVO_PLATFORM_FILE_IDENTITY_POSIX_H_

#include <sys/types.h>

struct FileIdentity {
  dev_t Device;
  ino_t Inode;
  bool operator==(const FileIdentity& other) const {
    return Device == other.Device && Inode == other.Inode;
  }
};

#endif  // NELVO_PLATFORM_FILE_IDENTITY_POSIX_H_
