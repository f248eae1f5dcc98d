// Folder reads on POSIX systems: a folder's entries read once, the last
// read kept while its folder stays unchanged, and the folder it leaves open
// for the files it names. Listings, masks and the tree guard live elsewhere.
#include "platform/folder_read_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "platform/last_error_posix.h"
#include "platform/list_ahead_posix.h"
#include "platform/path_posix.h"
#include "platform/state_posix.h"
#include "platform/tree_guard_posix.h"
#include "support/tree_guard.h"

// The walk lists a folder once per mask and once more for its subfolders, one
// listing after another: the folder is read by the first of them and the
// others are served from that read (the platform's state keeps it) while the
// folder stays unchanged. Each still yields the entries a read of its own
// would give, in the same order, each looked up when it is listed. Only
// folders the guard vouches for are kept: a relative path names another
// folder once the current folder changes. The files the listings name are
// opened through the same read's directory.

FolderRead::~FolderRead() {
  close(Dir);
}

int FolderRead::ReadAll() {
  return ReadEntries(Dir, Entries, Names);
}

// The entries straight from the system, a buffer at a time: readdir would
// cost each folder a look at the descriptor and two fcntl calls first.
int FolderRead::ReadEntries(int dir, std::vector<Entry>& entries,
                            std::string& names) try {
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t got = getdents64(dir, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      // An entry without an inode number stands for none, as readdir has it.
      if (entry->d_ino == 0) continue;
      const size_t length = std::strlen(entry->d_name);
      entries.push_back({names.size(), length, entry->d_type});
      names.append(entry->d_name, length + 1);
    }
  }
} catch (const std::bad_alloc&) {
  return ENOMEM;
}

bool FolderRead::Unchanged() const {
  struct stat now;
  return fstat(Dir, &now) == 0 && SameState(Seen, now);
}

bool FolderRead::RecentlyChanged() const {
  return ChangedShortlyBefore(Seen, time(nullptr));
}

bool FolderRead::SameState(const struct stat& then, const struct stat& now) {
  return SameTime(now.st_mtim, then.st_mtim) &&
         SameTime(now.st_ctim, then.st_ctim) && now.st_size == then.st_size &&
         now.st_nlink == then.st_nlink;
}

bool FolderRead::ChangedShortlyBefore(const struct stat& seen, time_t when) {
  return seen.st_mtim.tv_sec + 2 >= when;
}

bool FolderRead::SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

const char* FolderRead::EntryOf(const char* path) const {
  return NameIn(Folder, path);
}

namespace {

// The read of `folder` from the system: the tree guard's word first, with
// the folder open and nothing read yet.
std::shared_ptr<const FolderRead> ReadAfresh(const std::string& folder,
                                             Standing& standing) {
  // A subfolder of the folder just read is opened through that folder, as
  // its files are: the path is not walked again from the top.
  const char* entry = EntryOfLastRead(folder.c_str());
  PathAt at;
  if (!entry && !at.Resolve(folder.c_str())) {
    Fail(errno);
    return nullptr;
  }
  const int base = entry ? LastReadDirectory() : at.Folder();
  const char* name = entry ? entry : at.Name();
  standing = CallState.Guard.Find(folder);
  // Below the first folder read, a folder that is a link is not followed.
  const bool asEntry = OpensAsEntry(standing);
  // Reading the entries would move the folder's last-access time; O_NOATIME
  // keeps it where the system allows, to the owner and to root.
  const int flags =
      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (asEntry ? O_NOFOLLOW : 0);
  int fd = openat(base, name, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openat(base, name, flags);
  if (fd < 0) {
    Fail(errno);
    return nullptr;
  }
  struct stat seen;
  int code = 0;
  if (fstat(fd, &seen) != 0) {
    code = errno;
  } else {
    PosixFolderQuery query(fd, seen);
    switch (CallState.Guard.Admit(folder, standing, query)) {
      case Verdict::Admitted:
      case Verdict::Entered:
        break;
      case Verdict::Refused:
        code = ENOENT;
        break;
      case Verdict::Failed:
        code = query.Code;
        break;
      case Verdict::NoMemory:
        code = ENOMEM;
        break;
    }
  }
  if (code != 0) {
    close(fd);
    Fail(code);
    return nullptr;
  }
  std::shared_ptr<FolderRead> read;
  try {
    read = std::make_shared<FolderRead>(folder, fd, seen);
  } catch (const std::bad_alloc&) {
    close(fd);
    Fail(ENOMEM);
    return nullptr;
  }
  // A read cut short is no read, whatever cut it (memory, a failing
  // device): the folder is reported, never shown with part of its entries.
  // A folder removed before its read ends fails with ENOENT, as gone.
  const bool readAhead = TakeListedAhead(folder, seen, *read);
  const int readCode = readAhead ? 0 : read->ReadAll();
  if (readCode != 0) {
    Fail(readCode);
    return nullptr;
  }
  // Those below a folder read ahead are named already.
  if (!readAhead) NameNextFolders(*read);
  return read;
}

}  // namespace

std::shared_ptr<const FolderRead> ReadFolder(const std::string& folder) {
  PosixCallState& state = CallState;
  if (state.LastRead && state.LastReadServes &&
      state.LastRead->Folder == folder && state.LastRead->Unchanged())
    return state.LastRead;
  // The last read stays until another takes its place: should this read
  // fail, files the earlier listings named are still opened through the
  // folder those listings read.
  state.LastReadServes = false;
  Standing standing = Standing::Unguarded;
  std::shared_ptr<const FolderRead> read = ReadAfresh(folder, standing);
  if (read && standing != Standing::Unguarded) {
    state.LastRead = read;
    state.LastReadServes = !read->RecentlyChanged();
  }
  return read;
}

const std::shared_ptr<const FolderRead>& LastFolderRead() {
  return CallState.LastRead;
}

const char* EntryOfLastRead(const char* path) {
  return CallState.LastRead ? CallState.LastRead->EntryOf(path) : nullptr;
}

int LastReadDirectory() {
  return CallState.LastRead->Dir;
}
