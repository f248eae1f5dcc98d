// What the POSIX opens need to open a listed folder's files from several
// threads (platform/file_threads.h): the folder a thread opens through, and
// the files the run's threads hold. Included by platform/ files only.
#ifndef NELVO_PLATFORM_FILE_THREADS_POSIX_H_
#define NELVO_PLATFORM_FILE_THREADS_POSIX_H_

#include <sys/stat.h>

#include <memory>

#include "platform/file_identity_posix.h"
#include "platform/file_threads.h"
#include "platform/folder_read_posix.h"
#include "platform/path_posix.h"
#include "platform/processors_posix.h"

struct ListedFolder {
  std::shared_ptr<const FolderRead> Read;
};

// What OpenThrough leaves for the opens that follow on the same thread: the
// folder they go through, and what the last open refused waits for. Kept in
// the thread's PosixCallState.
struct Opener {
  std::shared_ptr<const ListedFolder> Folder;
  // A file that another of the run's threads held when the last open here
  // was refused: WaitWhileHeldByAThread waits for it.
  FileIdentity HeldElsewhere = {0, 0};
};

// The folder this thread opens through (OpenThrough), or null: the thread
// then opens as the walk's own does.
const FolderRead* FolderForOpens();

// Where an open or a look-up of `path` goes: an entry of the folder this
// thread opens through, else of the folder just listed, each relative to
// its descriptor, so that the path is not walked again and the entry is
// one of the folder that was listed; else the path walked, in `at`. False,
// with errno set, when it cannot be walked.
bool EntryAt(const char* path, PathAt& at, int& folder, const char*& name);

// Locks fd (flock, exclusive, without waiting) and looks at the file (st),
// as every open for the repair does. On a thread that opens through a held
// folder the file is then noted as held by this run (*inHand), so that
// another thread of the run meeting it under another name waits for it to
// be let go rather than take the refusal for another program's: such a
// refusal gives HeldByAThread, for the caller to close fd,
// WaitWhileHeldByAThread and open the file again (its open elsewhere in
// the run would refuse that thread the write lease). 0, or the errno of
// the lock or the look that failed.
const int HeldByAThread = -1;
int LockAndLook(int fd, struct stat& st, bool* inHand);
void WaitWhileHeldByAThread();

// After an open of `name` in `folder` refused with EWOULDBLOCK: whether a
// thread of the run held the file (under another name, with its write
// lease), which it has now let go of, so that the open may be tried again;
// `tries` is how many times it was tried so far.
bool WaitedForAThread(int folder, const char* name, int tries);

// A file LockAndLook noted, closed: another thread may now hold it.
void LetGo(dev_t device, ino_t inode);

#endif  // NELVO_PLATFORM_FILE_THREADS_POSIX_H_
