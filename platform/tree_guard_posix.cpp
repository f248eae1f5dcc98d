// The POSIX answers of the tree guard: a folder is known by its device and
// inode, and is the entry of a folder the walk is in when its ".." is that
// folder, whatever link or rename led the open to it. The guard's rule is in
// support/tree_guard.cpp; no folder is read here.
#include "platform/tree_guard_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

Answer PosixFolderQuery::IsKept(const FolderId& kept) {
  return Seen.st_dev == kept.Device && Seen.st_ino == kept.Inode ? Answer::Yes
                                                                 : Answer::No;
}

Answer PosixFolderQuery::IsEntryOf(const FolderId& kept) {
  struct stat parent;
  if (fstatat(Fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0) {
    Code = errno;
    return Answer::Failed;
  }
  return parent.st_dev == kept.Device && parent.st_ino == kept.Inode
             ? Answer::Yes
             : Answer::No;
}

Answer PosixFolderQuery::Identify(FolderId& identity) {
  identity = {Seen.st_dev, Seen.st_ino};
  return Answer::Yes;
}
