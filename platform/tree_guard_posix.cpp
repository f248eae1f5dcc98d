// The tree guard of the POSIX walk: the folders it is in, each as it was
// when read, and the check that a folder about to be read is still the one
// its parent listed. No folder is read here and no file opened.
#include "platform/tree_guard_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "platform/path_posix.h"

namespace {

// The folders the walk is in, from the first it read down to the last, each
// as it was when read. The walk reads a folder before any folder in it, so
// when a folder comes to be read, the one it was listed in is here. A folder
// on the way there may have been renamed or replaced by a link since it was
// listed; a folder whose parent is not the one that listed it is then not
// read, so that the walk never leaves the tree it was started in.
std::vector<FolderIdentity> FoldersIn;

bool IsWithin(const std::string& path, const std::string& folder) {
  const size_t stem = StemLength(folder);
  return path == folder || (path.size() > stem + 1 && path[stem] == '/' &&
                            path.compare(0, stem, folder, 0, stem) == 0);
}

}  // namespace

const FolderIdentity* KnownAbove(const std::string& folder) {
  if (folder[0] != '/') return nullptr;
  while (!FoldersIn.empty() && !IsWithin(folder, FoldersIn.back().Path))
    FoldersIn.pop_back();
  return FoldersIn.empty() ? nullptr : &FoldersIn.back();
}

int CheckIdentity(const FolderIdentity* known, const std::string& folder,
                  int fd, const struct stat& st) {
  if (known && known->Path == folder)
    return st.st_dev == known->Device && st.st_ino == known->Inode ? 0 : ENOENT;
  if (known) {
    struct stat parent;
    if (fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!NameIn(known->Path, folder.c_str()) ||
        parent.st_dev != known->Device || parent.st_ino != known->Inode)
      return ENOENT;
  }
  if (folder[0] == '/') try {
      FoldersIn.push_back({folder, st.st_dev, st.st_ino});
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
  return 0;
}
