// The POSIX answers of the tree guard (support/tree_guard.h): what a folder
// held open is, by its device and inode, and whether it is an entry of a folder
// the walk is in, by its "..". Included by platform/ files only; no folder is
// read or opened through what is declared here.
#ifndef NELVO_PLATFORM_TREE_GUARD_POSIX_H_
#define NELVO_PLATFORM_TREE_GUARD_POSIX_H_

#include <sys/stat.h>
#include <sys/types.h>

#include "support/tree_guard.h"

// What the guard keeps of a folder the walk is in.
struct FolderId {
  dev_t Device;
  ino_t Inode;
};

// The folder open on `fd`, as its fstat `seen` showed it.
class PosixFolderQuery final : public FolderQuery<FolderId> {
 public:
  PosixFolderQuery(int fd, const struct stat& seen) : Fd(fd), Seen(seen) {}

  Answer IsKept(const FolderId& kept) override;
  Answer IsEntryOf(const FolderId& kept) override;
  Answer Identify(FolderId& identity) override;

  // The errno of the look that failed.
  int Code = 0;

 private:
  const int Fd;
  const struct stat& Seen;
};

#endif  // NELVO_PLATFORM_TREE_GUARD_POSIX_H_
